// The console debugger, the disassembler and the register display.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the longest instruction line, its line end and the terminating
// zero: "0000: 00,00  " (13), the longest mnemonic, " $000\n" (6); labels
// from a symbol file come on top.
inline constexpr size_t DISASM_LINE_MAX = 64;

// Formats the instruction's text at addr into out, cut to fit size bytes and
// terminated: its label line when a label names addr, then the instruction
// line with its line end (a jump's target label after it). Returns the
// instruction's byte count; needed, when given, receives the length of the
// whole text, so a caller can tell a cut one.
int disasm_line(uint16_t addr, char* out, size_t size, size_t* needed = nullptr);
int disasm(uint16_t addr);  // prints the instruction line, returns its byte count
void show_reg();            // prints the nine-line register display
void debug();               // the command loop; returns on "q" or end of input
