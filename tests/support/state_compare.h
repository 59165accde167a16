// Two machines compared through the machine's own list of its fields
// (state.h): the state as save_state writes it, and each field where two
// states differ, by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"

// The machine's state as save_state writes it.
std::vector<uint8_t> state_bytes(const Machine& m);

// Each field in which `b` differs from `a`, one line each, with both values
// (a number for a single field, the first differing element of an array
// with its index); at most `max_lines` lines, then how many more differ.
// Empty when the states are the same.
std::string state_differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t max_lines = 20);
