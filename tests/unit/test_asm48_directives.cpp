// The assembler's listing and symbol file, the conditional and macro
// directives, variables, `end`, and the operand forms of the disassembler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm48.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the assembler with the settings most tests here share. The fixed name t.asm is what the
// expected messages begin with, so changing it breaks every table row that quotes an error.
asm48::Result assemble(const std::string& src, uint32_t base = 0, bool listing = false) {
    asm48::Options o;
    o.file_name = "t.asm";
    o.base = base;
    // Set even when base is 0, so a source without an org raises no warning about a missing start
    // address. WarnOnlyWhenNothingPlacesTheProgram needs that warning and therefore fills in its
    // own Options.
    o.base_given = true;
    o.listing = listing;
    return asm48::assemble(src, o);
}

// Ends every entry with a newline, the last one too. An expected text compared with the result
// must therefore end in one as well.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v) s += e + "\n";
    return s;
}

// Splits at newlines and keeps empty lines in the middle, but a final newline adds no empty entry:
// "a\n\nb\n" gives "a", "", "b". A last line without a newline is still returned.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t b = 0;
    while (b < text.size()) {
        size_t e = text.find('\n', b);
        // Treats the end of the text as a line end. b then becomes size + 1, which ends the loop.
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

// Two banks, an equ, a label at the same address in each bank, a statement
// longer than one listing row and a macro.
const char* const TWO_BANKS =
    "limit   equ 0x2a\n"
    "twice   macro v\n"
    "        db v, v\n"
    "        endm\n"
    "        bank 0\n"
    "zero:   mov a,#limit\n"
    "        jmp zero\n"
    "        bank 1\n"
    "one:    db 1,2,3,4,5\n"
    "        org 0x410\n"
    "far:    twice 7\n";

// Fixes the layout column by column. The jmp at 0x402 reads 84 00 because page 4 of target 0x400
// goes into the top three opcode bits: 0x04 | 4 << 5 = 0x84. The five bytes of the db fill one row
// of four and a second row at 0x404 that has no line number or source. The org row already shows
// the new address 0x410, and a line made by a macro repeats the number of its use with a plus,
// with the argument filled in.
TEST(Asm48Listing, ShowsAddressBytesLineAndSource) {
    asm48::Result r = assemble(TWO_BANKS, 0x400, true);
    ASSERT_TRUE(r.ok) << joined(r.errors);
    const std::vector<std::string> want = {
        "                         1  limit   equ 0x2a",
        "                         2  twice   macro v",
        "                         3          db v, v",
        "                         4          endm",
        "                         5          bank 0",
        "0:0400  23 2a            6  zero:   mov a,#limit",
        "0:0402  84 00            7          jmp zero",
        "                         8          bank 1",
        "1:0400  01 02 03 04      9  one:    db 1,2,3,4,5",
        "1:0404  05",
        "1:0410                  10          org 0x410",
        "1:0410                  11  far:    twice 7",
        "1:0410  07 07           11+         db 7, 7",
    };
    EXPECT_EQ(lines(r.listing), want) << r.listing;
}

// A failed assembly still has to deliver a listing. The line in error shows neither address nor
// bytes, its message follows directly below, and the line left out by if 0 is marked with a minus
// after its number.
TEST(Asm48Listing, ShowsEachErrorAfterItsLineAndSkippedLines) {
    asm48::Result r = assemble("        nop\n        jmp nowhere\n        if 0\n        db 1\n        endif\n", 0, true);
    EXPECT_FALSE(r.ok);
    const std::vector<std::string> want = {
        "0000    00               1          nop",
        "                         2          jmp nowhere",
        "*** t.asm:2: undefined symbol 'nowhere'",
        "                         3          if 0",
        "                         4-         db 1",
        "                         5          endif",
    };
    EXPECT_EQ(lines(r.listing), want) << r.listing;
}

// The constant sorts first by its value 0x2a and carries no bank, while labels carry theirs, so
// zero and one can both stand at 0x400. The macro name twice gets no line.
TEST(Asm48Symbols, OneLinePerLabelAndEquByAddressWithKindAndBank) {
    asm48::Result r = assemble(TWO_BANKS, 0x400);
    ASSERT_TRUE(r.ok) << joined(r.errors);
    // At one address the names keep their order in the source.
    EXPECT_EQ(r.symbols, "002a limit const\n0:0400 zero code\n1:0400 one code\n1:0410 far code\n");
}

// Tests both ends of the address range: -1 and 0x10000 are dropped, 0xffff is the last value kept.
// count is left out although 3 would fit, because it is set with =. start comes before top despite
// its later definition, since the order is by address.
TEST(Asm48Symbols, LeaveOutVariablesAndValuesThatAreNoAddress) {
    asm48::Result r = assemble("minus equ -1\nhuge equ 0x10000\ncount = 3\ntop equ 0xffff\nstart: nop\n");
    ASSERT_TRUE(r.ok) << joined(r.errors);
    EXPECT_EQ(r.symbols, "0000 start code\nffff top const\n");
}

// A row of the two tables of sources that must assemble. The text in what only labels a failure.
struct BytesCase {
    const char* what;
    const char* source;
    uint32_t base;
    // The whole image is compared, so bytes between placed statements must be listed too. Code at
    // 0x402 and 0x400 with one byte at 0x400 needs an 0xFF for 0x401.
    Bytes bytes;
};

// Each source assembled from its base; the image from that base on.
const BytesCase DIRECTIVE_CASES[] = {
    {"high and low", "db high(0x1234), low(0x1234), HIGH(0x4ff + 1)", 0, {0x12, 0x34, 0x05}},
    {"low() is a mask for a jump", "jz low(0x345)", 0, {0xC6, 0x45}},
    {"comparisons and logic", "db 3 > 2, 2 >= 3, 1 == 1, 1 != 1, 1 < 2 && 2 <= 2, 0 || !0", 0, {1, 0, 1, 0, 1, 1}},
    {"= is set again", "n = 1\ndb n\nn = n + 1\ndb n", 0, {1, 2}},
    {"set, and an equ takes the value at its line", "n set 5\nk equ n * 2\nn set 0\ndb n, k", 0, {0, 10}},
    {"if true", "if 1\ndb 1\nelse\ndb 2\nendif", 0, {1}},
    {"if false", "if 0\ndb 1\nelse\ndb 2\nendif", 0, {2}},
    {"nested if", "if 1\nif 0\ndb 1\nelse\ndb 2\nendif\ndb 3\nelse\nif 1\ndb 4\nendif\nendif", 0, {2, 3}},
    {"if on an equ", "x equ 3\nif x >= 3 && x != 4\ndb 1\nendif", 0, {1}},
    {"if on a label and $", "start: nop\nif $ - start == 1\ndb 9\nendif", 0, {0x00, 0x09}},
    {"a false branch defines nothing and reports nothing", "if 0\nx equ 1\nbogus words\nendif\nx equ 2\ndb x", 0, {2}},
    {"end stops reading", "db 1\nend\ndb 2\nnot even an instruction", 0, {1}},
    {"macro with parameters", "put macro reg, val\nmov reg,#val\nendm\nput r3, 0x10\nput a, 2+3", 0,
     {0xBB, 0x10, 0x23, 0x05}},
    {"macro with local labels", "wait macro n\nmov r2,#n\nl\\@: djnz r2,l\\@\nendm\nwait 1\nwait 2", 0,
     {0xBA, 0x01, 0xEA, 0x02, 0xBA, 0x02, 0xEA, 0x06}},
    {"macro NAME form and a label on the use", "macro two a1, a2\ndb a1, a2\nendm\nhere: two 8, low(here)", 0x400,
     {0x08, 0x00}},
    {"a macro with an if that nests", "pick macro n\nif n > 1\nif n > 2\ndb 3\nelse\ndb 2\nendif\nelse\ndb 1\nendif\nendm\n"
                                      "pick 1\npick 2\npick 3", 0, {1, 2, 3}},
    {"an if with a macro inside", "one macro\ndb 1\nendm\nif 0\none\nelse\none\none\nendif", 0, {1, 1}},
    {"a macro that uses another", "inner macro v\ndb v\nendm\nouter macro v\ninner v\ninner v+1\nendm\nouter 4", 0, {4, 5}},
    {"parameter names are not replaced in strings or numbers", "m macro a0\ndb \"a0\", 0xa0, a0\nendm\nm 7", 0,
     {'a', '0', 0xA0, 7}},
};

// In the row with local labels, \@ must differ for each use of the macro. The first djnz stands at
// 2 and jumps to itself (EA 02), the second at 6 (EA 06); one shared name would be a duplicate
// symbol.
TEST(Asm48Directives, AssembleAsDocumented) {
    for (const BytesCase& c : DIRECTIVE_CASES) {
        SCOPED_TRACE(c.what);
        asm48::Result r = assemble(c.source, c.base);
        // Stops the whole test at the first source that does not assemble, while a difference in
        // the bytes below still lets the remaining rows run.
        ASSERT_TRUE(r.ok) << joined(r.errors);
        EXPECT_EQ(r.bytes, c.bytes);
    }
}

// The forms the debugger's disassembler prints: a whole line with its
// address and bytes, `$` targets and two-digit hex immediates.
const BytesCase DISASSEMBLER_CASES[] = {
    {"an 11-bit target from memory bank 1", "org 0x800\njmp $406", 0x800, {0x84, 0x06}},
    {"an 11-bit call target", "org 0x800\ncall $7ff", 0x800, {0xF4, 0xFF}},
    {"an in-page target as its low byte", "org 0x4fe\njz $10", 0x4FE, {0xC6, 0x10}},
    {"$ and hex digits as a number", "db $2a\ndb $", 0, {0x2A, 0x01}},
    {"a disassembler line", "0400: 23,a3  MOV A,#a3", 0x400, {0x23, 0xA3}},
    {"two hex digits on a disassembler line are hex", "0400: 23,12  MOV A,#12\nmov a,#12", 0x400,
     {0x23, 0x12, 0x23, 0x0C}},
    {"a disassembler line places the statement", "0402: 04,06  JMP $006\n0400: 00  NOP", 0x400,
     {0x00, 0xFF, 0x04, 0x06}},
    {"ILL takes the byte shown", "0400: 01  ILL\n0401: c3  ILL", 0x400, {0x01, 0xC3}},
    {"ill with its opcode", "ill 0xf3\nill 0x22", 0, {0xF3, 0x22}},
    {"every operand spelling of the disassembler", "0400: e9,10  DJNZ R1, $10\n0402: 88,ff  ORL BUS, #ff\n"
                                                   "0404: 47  SWAP\n0405: e3  MOVP3 A,@A",
     0x400, {0xE9, 0x10, 0x88, 0xFF, 0x47, 0xE3}},
};

// The notation decides the meaning here. From 0x800, jmp $406 is accepted as an 11-bit target,
// while jmp 0x406 is an error in ERROR_CASES. Likewise #12 is 0x12 on a line that starts with an
// address and bytes, but decimal 12 (0x0C) on a plain line.
TEST(Asm48Directives, AcceptTheDisassemblersForms) {
    for (const BytesCase& c : DISASSEMBLER_CASES) {
        SCOPED_TRACE(c.what);
        asm48::Result r = assemble(c.source, c.base);
        ASSERT_TRUE(r.ok) << joined(r.errors);
        EXPECT_EQ(r.bytes, c.bytes);
    }
}

// A source that must be refused. Only the first message is compared, so errors that follow from it
// may change without breaking a row.
struct ErrorCase {
    const char* source;
    const char* error;  // the first error, whole
    // Defaults to 0 so that most rows can leave it out; the row with two banks sets 0x400.
    uint32_t base = 0;
};

const ErrorCase ERROR_CASES[] = {
    {"loop: nop\nloop: nop", "t.asm:2: duplicate symbol 'loop' (first defined at t.asm:1)"},
    {"bank 0\nstart: nop\nbank 1\nstart: nop", "t.asm:4: duplicate symbol 'start' (first defined at t.asm:2)", 0x400},
    {"x equ 1\nx: nop", "t.asm:2: duplicate symbol 'x' (first defined at t.asm:1)"},
    {"x equ 1\nx = 2", "t.asm:2: 'x' is a constant or a label (defined at t.asm:1) and cannot be set"},
    {"db y\ny = 1", "t.asm:1: 'y' is used before it is set"},
    {"else", "t.asm:1: else without if"},
    {"endif", "t.asm:1: endif without if"},
    {"nop\nif 1\nnop", "t.asm:2: if without endif"},
    {"if 1\nelse\nelse\nendif", "t.asm:3: second else for one if"},
    {"if 1\nend\nendif", "t.asm:2: end inside if"},
    {"if later\nendif\nlater: nop", "t.asm:1: 'later' must be defined before this line"},
    {"endm", "t.asm:1: endm without macro"},
    {"m macro\nnop", "t.asm:1: macro 'm' has no endm"},
    {"m macro\nendm\nm macro\nendm", "t.asm:3: macro 'm' is defined twice (first at t.asm:1)"},
    {"mov macro\nendm", "t.asm:1: 'mov' is an instruction, a directive or a register and cannot be a macro"},
    {"m macro p, q\nendm\nm 1", "t.asm:3: macro 'm' takes 2 arguments, not 1"},
    {"m macro a\nendm", "t.asm:1: macro parameter 'a' is a register name"},
    {"m macro\nm\nendm\nm", "t.asm:4: macros used inside each other too deeply (a macro that uses itself?)"},
    {"m macro\nn macro\nendm\nendm", "t.asm:2: a macro cannot be defined inside another"},
    {"m macro\nif 1\nendm\nm", "t.asm:4: if without endif in macro 'm'"},
    {"ill", "t.asm:1: ill needs the opcode it stands for, e.g. ill 0x01"},
    {"ill 0x23", "t.asm:1: ill 0x23 is not an undefined opcode (it is an instruction: write it as one, or use db)"},
    {"org 0x800\njmp 0x406", "t.asm:2: jump target 0x406 is outside the memory bank 0x800-0xfff of the instruction "
                             "(mask it with & 0x7ff to cross)"},
    {"db high(1", "t.asm:1: missing ')' after high("},
};

TEST(Asm48Directives, ReportMistakes) {
    for (const ErrorCase& c : ERROR_CASES) {
        SCOPED_TRACE(c.source);
        asm48::Result r = assemble(c.source, c.base);
        EXPECT_FALSE(r.ok);
        // Must come before errors[0] is read, since indexing an empty vector is undefined.
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors[0], c.error) << joined(r.errors);
        // A failed assembly returns no partial image, even when lines before the mistake were
        // good, such as the nop ahead of an unclosed if.
        EXPECT_TRUE(r.bytes.empty());
    }
}

// A macro that uses itself twice would double with every level: what all
// uses make together is bounded, and the source is refused quickly.
TEST(Asm48Directives, BoundWhatMacrosMake) {
    asm48::Result r = assemble("m macro\nm\nm\nendm\nm\n");
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(joined(r.errors).find("t.asm:5: macros make more than 65536 lines"), std::string::npos) << joined(r.errors);

    // The bound counts lines, not uses: 65536 one-line uses are fine, one more is not.
    std::string src = "one macro\nnop\nendm\norg 0\n";
    // One nop for each use fills 0x000 to 0xfff, the full 12-bit program space of the 8048.
    for (int i = 0; i < 4096; i++) src += "one\n";
    asm48::Result fine = assemble(src);
    EXPECT_TRUE(fine.ok) << joined(fine.errors);
    EXPECT_EQ(fine.bytes.size(), 4096u);
    // Sixteen lines a use, of which the if leaves out all but two.
    std::string big = "sixteen macro\nif 0\n";
    // With if and endif the body has 16 lines, so 4096 uses make exactly 65536. Skipped lines
    // count towards the bound but emit no bytes, which lets the test reach it without overfilling
    // program memory.
    for (int i = 0; i < 14; i++) big += "db 0\n";
    big += "endif\nendm\n";
    for (int i = 0; i < 4096; i++) big += "sixteen\n";
    EXPECT_TRUE(assemble(big).ok) << "65536 lines are within the bound";
    // One use more makes 65552 lines and must be refused.
    asm48::Result over = assemble(big + "sixteen\n");
    EXPECT_FALSE(over.ok);
    EXPECT_NE(joined(over.errors).find("macros make more than 65536 lines"), std::string::npos);
}

// Any one of three things places the program and silences the warning: a given base, an org, or a
// line that starts with its address as the disassembler prints it.
TEST(Asm48Directives, WarnOnlyWhenNothingPlacesTheProgram) {
    struct Case {
        const char* source;
        bool base_given;
        bool warns;
    };
    const Case cases[] = {
        {"nop", false, true},
        {"nop", true, false},
        {"org 0x400\nnop", false, false},
        {"0400: 00  NOP", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        asm48::Options o;
        o.file_name = "t.asm";
        o.base_given = c.base_given;
        asm48::Result r = asm48::assemble(c.source, o);
        EXPECT_TRUE(r.ok) << joined(r.errors);
        if (c.warns) {
            // Comparing the joined text also proves that there is exactly one warning.
            EXPECT_EQ(joined(r.warnings),
                      "t.asm: warning: no org and no --base: the image starts at address 0x000 (a cartridge starts at "
                      "0x400: org 0x400 or --base 0x400)\n");
        } else {
            EXPECT_TRUE(r.warnings.empty()) << joined(r.warnings);
        }
    }
}

}  // namespace
