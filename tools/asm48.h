// asm48: a two-pass assembler for the 8048 instruction set.
//
// Source text in, a raw ROM image (or a list of errors) out. The command-line
// program (asm48_main.cpp) and the tests both call assemble().
//
// Syntax, one statement a line:
//   [label:] [mnemonic operands | directive arguments] [; comment]
// Mnemonics, register names and directives are case-insensitive; symbols are
// case-sensitive. Mnemonics are spelled as the debugger's disassembler spells
// them: `mov a,#0x3f`, `movp3 a,@a`, `strt cnt`, `jmpp @a`, `sel mb1`.
//
// Directives:
//   org EXPR           next statement at program address EXPR
//   db ITEM, ...       bytes: expressions or "strings"
//   dw EXPR, ...       16-bit words, low byte first (the order the stack
//                      keeps return addresses in)
//   ds COUNT[, BYTE]   COUNT bytes of BYTE (default: the fill byte)
//   NAME equ EXPR      a constant (also `NAME: equ EXPR`, `equ NAME, EXPR`)
//   NAME = EXPR        a variable: set again as often as wanted; each use
//   NAME set EXPR      takes the value set last before it
//   bank N             start cartridge bank N (0..3) at address 0x400
//   include "FILE"     assemble FILE here (relative to the including file,
//                      then to each include directory)
//   if EXPR / else / endif   assemble the lines up to else (or endif) when
//                      EXPR is not 0, else the lines after else; they nest
//   NAME macro P, ...  a macro: the lines up to `endm`, in which each
//   ... / endm         parameter name stands for its argument and \@ for a
//                      number of its own at each use; used as `NAME A, ...`
//   end                the source ends here; the lines after it are not read
//
// A line as the debugger's disassembler prints it, `0406: 23,a3  MOV A,#a3`,
// assembles at the address it shows; on such a line an immediate of two hex
// digits is hex, and `ILL` stands for the byte shown. `ill N` writes the
// undefined opcode N anywhere.
//
// Numbers: 42, 0x2a, 2ah, 0b101010, 101010b, $2a, 'A'. `$` alone is the
// address of the statement. Operators, loosest first: | ^ & << >> + - * / %
// and the unary - ~ +, with parentheses; high(X) and low(X) are the bytes of
// X. A target written as `$` and hex digits is taken as the bits the
// instruction carries (11 for jmp and call, 8 for the others), as the
// disassembler prints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace asm48 {

inline constexpr uint8_t DEFAULT_FILL = 0xFF;  // erased EPROM
inline constexpr int BANK_SIZE = 2048;         // one cartridge bank in the file
inline constexpr uint32_t BANK_START = 0x400;  // every cartridge bank runs from here
inline constexpr uint32_t BANK_END = 0xC00;    // first address past a bank
inline constexpr uint32_t PROGRAM_END = 0x1000;  // the 8048's 4 KB program space

struct Options {
    std::string file_name = "<source>";      // named in every error message
    uint32_t base = 0;                       // program address of the first file byte
    int size = 0;                            // 0: as long as the program; else 1024, 2048, 4096 or 8192
    uint8_t fill = DEFAULT_FILL;             // padding byte
    std::vector<std::string> include_dirs;   // searched by `include` after the file's own folder
    bool listing = false;                    // fill Result::listing
    bool base_given = false;                 // base was chosen: no warning for a source without org
};

struct Result {
    bool ok = false;
    std::vector<uint8_t> bytes;       // the image; empty when there are errors
    std::vector<std::string> errors;  // "file:line: reason"
    std::vector<std::string> warnings;  // "file: warning: reason"; they do not stop the image
    std::string listing;              // address, bytes, line number and source of each line, errors in place
    std::string symbols;              // "0400 start" lines: labels and equ values, by address
    int banks = 0;                    // cartridge banks in the image, 0 when `bank` is not used
};

Result assemble(const std::string& source, const Options& options);

// Reads a number in the assembler's syntax (42, 0x2a, 2ah, 0b101, 101b);
// false when text is not one. Used for the command-line options.
bool parse_number(const std::string& text, long long& value);

}  // namespace asm48
