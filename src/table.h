// The disassembler table: one row per opcode.
#pragma once

#include <cstdint>

// How disasm prints the second byte d of a 2-byte instruction.
enum class OperandKind : uint8_t {
    None = 0,       // 1-byte instruction
    Immediate = 1,  // " #%02x": immediate data
    Far = 2,        // " $%03x": 11-bit JMP/CALL target, page from opcode bits 7-5
    Near = 3,       // " $%02x": target in the page of the next instruction
};

struct LookupRow {
    const char* mnemonic;  // text up to where the operand begins
    uint8_t bytes;         // 1 or 2
    OperandKind kind;
};
extern const LookupRow lookup[256];
