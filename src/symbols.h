// Program labels for the debugger, read from a symbol file.
//
// A symbol file has one "ADDRESS NAME" line per label: the address in hex
// (with or without 0x), then the name, as the assembler's --symbols writes
// them. Blank lines and lines starting with ';' or '#' are skipped.
//
//   0400 start
//   040c wait_frame
//
// With no file loaded every lookup finds nothing, and the debugger's texts
// are those of a machine without labels.
#pragma once

#include <cstdint>

// Replaces the table with the file's labels. On a bad line or an unreadable
// file prints what is wrong (file and line) and returns false, leaving the
// table empty.
bool load_symbols(const char* path);
void clear_symbols();
bool symbols_loaded();

// The first name at addr in file order, or null.
const char* symbol_at(uint16_t addr);

// The address named name; false when the name is not defined.
bool symbol_value(const char* name, uint16_t& addr);
