// Program labels for the debugger, read from a symbol file.
//
// A symbol file has one line per name, as the assembler's --symbols writes
// them:
//
//   [B:]ADDRESS NAME [KIND]
//
// ADDRESS in hex (with or without 0x); B, the cartridge bank (0-3) of a
// label in a banked cartridge; KIND "code" for a label in program memory or
// "const" for a constant (an equ), which names data: a RAM byte, a VDC
// register. A line with no kind (the older two-column form) names either.
// Blank lines and lines starting with ';' or '#' are skipped.
//
//   0400 start code
//   1:0500 draw_score code
//   003f score const
//   040c wait_frame
//
// With no file loaded every lookup finds nothing, and the debugger's texts
// are those of a machine without labels.
#pragma once

#include <cstdint>

enum class SymbolKind : uint8_t { Any, Code, Const };

inline constexpr int NO_BANK = -1;  // a name that holds in every bank

struct SymbolInfo {
    uint16_t addr;
    int bank;         // 0-3, or NO_BANK
    SymbolKind kind;
};

// Replaces the table with the file's labels. On a bad line or an unreadable
// file prints what is wrong (file and line) and returns false, leaving the
// table empty.
bool load_symbols(const char* path);
void clear_symbols();
bool symbols_loaded();

// The first code label (or kind-less name) at a program address in file
// order, of the given cartridge bank or of none; null when there is none.
const char* code_label_at(uint16_t addr, int bank);
// The first constant (or kind-less name) at a data address, or null.
const char* data_name_at(uint16_t addr);

// The code label at addr for the bank selected now (cart_bank_selected()).
const char* symbol_at(uint16_t addr);

// The entry named name; false when the name is not defined.
bool find_symbol(const char* name, SymbolInfo& out);
// Its address alone.
bool symbol_value(const char* name, uint16_t& addr);
