// The disassembler table: one row per opcode.
#pragma once

#include <cstdint>

struct LookupRow {
    const char* mnemonic;  // text up to where the operand begins
    uint8_t bytes;         // 1 or 2
    uint8_t kind;          // 0 none, 1 immediate, 2 11-bit target, 3 in-page target
};
extern const LookupRow lookup[256];
