// The assembler: encodings of every operand form, the directives and
// expressions, the hardware checks and their messages, padding and banks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "asm48.h"
#include "test_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Assembles a source held in memory under the fixed name t.asm, which is why the expected messages
// below begin with that name. A size of 0 asks for no padding: the image then ends at the last
// byte the program defines.
asm48::Result assemble(const std::string& src, uint32_t base = 0, int size = 0, uint8_t fill = asm48::DEFAULT_FILL) {
    asm48::Options o;
    o.file_name = "t.asm";
    o.base = base;
    o.size = size;
    o.fill = fill;
    return asm48::assemble(src, o);
}

// Each message ends in a newline, so one comparison with the joined text checks the number of
// messages, their order and their wording. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v) s += e + "\n";
    return s;
}

// `bytes` is the whole image expected from `source`, not just its first instruction, so a source
// of several lines lists the bytes of all of them in order.
struct EncodeCase {
    const char* source;
    Bytes bytes;
};

// Opcodes from the 8048 instruction set; each source line is assembled at 0.
const EncodeCase ENCODE_CASES[] = {
    {"nop", {0x00}},
    {"mov a,#0x3f", {0x23, 0x3F}},
    {"MOV A , # 0x3F", {0x23, 0x3F}},
    {"mov a,r0", {0xF8}},
    {"mov a,R7", {0xFF}},
    {"mov a,@r1", {0xF1}},
    {"mov r5,a", {0xAD}},
    {"mov @r0,a", {0xA0}},
    {"mov r3,#-1", {0xBB, 0xFF}},
    {"mov @r1,#200", {0xB1, 0xC8}},
    {"mov a,psw", {0xC7}},
    {"mov psw,a", {0xD7}},
    {"mov a,t", {0x42}},
    {"mov t,a", {0x62}},
    {"xch a,r6", {0x2E}},
    {"xch a,@r1", {0x21}},
    {"xchd a,@r0", {0x30}},
    {"movx a,@r1", {0x81}},
    {"movx @r0 , a", {0x90}},
    {"movp a,@a", {0xA3}},
    {"movp3 a,@a", {0xE3}},
    {"add a,r2", {0x6A}},
    {"add a,@r0", {0x60}},
    {"add a,#1", {0x03, 0x01}},
    {"addc a,r7", {0x7F}},
    {"addc a,@r1", {0x71}},
    {"addc a,#0x80", {0x13, 0x80}},
    {"anl a,r1", {0x59}},
    {"anl a,@r0", {0x50}},
    {"anl a,#0x0f", {0x53, 0x0F}},
    {"orl a,r4", {0x4C}},
    {"orl a,@r1", {0x41}},
    {"orl a,#0x80", {0x43, 0x80}},
    {"xrl a,r3", {0xDB}},
    {"xrl a,@r0", {0xD0}},
    {"xrl a,#0xff", {0xD3, 0xFF}},
    {"inc a", {0x17}},
    {"inc r0", {0x18}},
    {"inc @r1", {0x11}},
    {"dec a", {0x07}},
    {"dec r7", {0xCF}},
    {"clr a", {0x27}},
    {"cpl a", {0x37}},
    {"swap a", {0x47}},
    {"swap", {0x47}},
    {"da a", {0x57}},
    {"rl a", {0xE7}},
    {"rlc a", {0xF7}},
    {"rr a", {0x77}},
    {"rrc a", {0x67}},
    {"jmp 0x712", {0xE4, 0x12}},
    {"jmp 0x00a", {0x04, 0x0A}},
    {"call 0x345", {0x74, 0x45}},
    {"ret", {0x83}},
    {"retr", {0x93}},
    {"jmpp @a", {0xB3}},
    {"jb0 0x10", {0x12, 0x10}},
    {"jb3 0x20", {0x72, 0x20}},
    {"jb7 0xff", {0xF2, 0xFF}},
    {"jc 1", {0xF6, 0x01}},
    {"jnc 2", {0xE6, 0x02}},
    {"jz 3", {0xC6, 0x03}},
    {"jnz 4", {0x96, 0x04}},
    {"jf0 5", {0xB6, 0x05}},
    {"jf1 6", {0x76, 0x06}},
    {"jt0 7", {0x36, 0x07}},
    {"jnt0 8", {0x26, 0x08}},
    {"jt1 9", {0x56, 0x09}},
    {"jnt1 10", {0x46, 0x0A}},
    {"jtf 11", {0x16, 0x0B}},
    {"jni 12", {0x86, 0x0C}},
    {"djnz r1,0x10", {0xE9, 0x10}},
    {"djnz r7,0", {0xEF, 0x00}},
    {"ins a,bus", {0x08}},
    {"in a,p1", {0x09}},
    {"in a,p2", {0x0A}},
    {"outl bus,a", {0x02}},
    {"outl p1,a", {0x39}},
    {"outl p2,a", {0x3A}},
    {"orl p1,#0x04", {0x89, 0x04}},
    {"orl p2,#1", {0x8A, 0x01}},
    {"orl bus,#2", {0x88, 0x02}},
    {"anl p1,#0xfc", {0x99, 0xFC}},
    {"anl p2,#0xf0", {0x9A, 0xF0}},
    {"anl bus,#3", {0x98, 0x03}},
    {"movd a,p4", {0x0C}},
    {"movd a,p7", {0x0F}},
    {"movd p5,a", {0x3D}},
    {"orld p6,a", {0x8E}},
    {"anld p7,a", {0x9F}},
    {"strt cnt", {0x45}},
    {"strt t", {0x55}},
    {"stop tcnt", {0x65}},
    {"en tcnti", {0x25}},
    {"dis tcnti", {0x35}},
    {"en i", {0x05}},
    {"dis i", {0x15}},
    {"ent0 clk", {0x75}},
    {"clr c", {0x97}},
    {"cpl c", {0xA7}},
    {"clr f0", {0x85}},
    {"cpl f0", {0x95}},
    {"clr f1", {0xA5}},
    {"cpl f1", {0xB5}},
    {"sel rb0", {0xC5}},
    {"sel rb1", {0xD5}},
    {"sel mb0", {0xE5}},
    {"sel mb1", {0xF5}},
    // Numbers, expressions and data directives.
    {"db 10, 0x0a, 0Ah, 0b1010, 1010b, 'A', -1", {10, 10, 10, 10, 10, 65, 0xFF}},
    {"db 1+2*3, (1+2)*3, 7/2, 7%4, 1<<4, 0x80>>3, ~0 & 0xff, 6&3, 6|3, 6^3, -(-2)",
     {7, 9, 3, 3, 16, 16, 0xFF, 2, 7, 5, 2}},
    {"db 3|4&1", {3}},  // & binds tighter than |
    {"db \"Hi\\n\\x41\", 0", {'H', 'i', '\n', 'A', 0}},
    {"db ';', \"a;b\" ; a comment", {';', 'a', ';', 'b'}},
    {"dw 0x1234, -1", {0x34, 0x12, 0xFF, 0xFF}},
    {"ds 3, 0xaa", {0xAA, 0xAA, 0xAA}},
    {"nop\ndb $, $+1", {0x00, 0x01, 0x02}},
    {"x equ 5\ny: equ x*2\nequ z, y+1\ndb x, y, z", {5, 10, 11}},
    {"db later\nlater equ 3", {3}},  // an equ may follow its use
    {"jmp fwd\nfwd: nop", {0x04, 0x02, 0x00}},
    {"LOOP: djnz r1,LOOP", {0xE9, 0x00}},
    {"a1: b2: nop\njmp b2", {0x00, 0x04, 0x00}},
    {"  ; only a comment\n\n   nop   ", {0x00}},
};

// Comparing whole images also catches a stray byte after the instruction. For jumps and calls,
// address bits 8 to 10 go into the top three bits of the opcode: `jmp 0x712` gives 7 << 5 | 0x04 =
// 0xE4 and then 0x12, and `call 0x345` gives 3 << 5 | 0x14 = 0x74 and then 0x45.
TEST(Asm48, EncodesEveryOperandForm) {
    for (const EncodeCase& c : ENCODE_CASES) {
        SCOPED_TRACE(c.source);
        asm48::Result r = assemble(c.source);
        ASSERT_TRUE(r.ok) << joined(r.errors);
        EXPECT_EQ(r.bytes, c.bytes);
    }
}

// Here `bytes` is what must stand at the address of the source's leading org, or at 0 without one;
// the filler before that address is not compared.
struct JumpCase {
    const char* why;
    const char* source;
    Bytes bytes;
};

// Targets the hardware can reach, right at the edges of what it allows.
const JumpCase JUMP_CASES[] = {
    {"conditional jump whose next address is in the next page", "org 0x3fe\njz 0x410", {0xC6, 0x10}},
    {"djnz at the end of a page loops to the next page", "org 0x1fe\nl: djnz r0,0x200", {0xE8, 0x00}},
    {"conditional target masked to its low byte", "org 0x400\njnz 0x512 & 0xff", {0x96, 0x12}},
    {"jmp in bank 1 to bank 1", "org 0x900\njmp 0xf12", {0xE4, 0x12}},
    {"jmp masked across banks", "org 0x7fe\njmp 0x800 & 0x7ff", {0x04, 0x00}},
    {"call masked in parentheses", "org 0x900\ncall (0x123 & 0x7ff)", {0x34, 0x23}},
    {"jmpp and movp need no check", "org 0x2ff\njmpp @a\nmovp a,@a", {0xB3, 0xA3}},
    {"immediate at both ends of the byte range", "mov a,#-128\nmov a,#255", {0x23, 0x80, 0x23, 0xFF}},
};

// The page that counts is that of the address after the jump. `jz 0x410` at 0x3fe takes two bytes,
// so the next address is 0x400 and the target lies in its page, although the instruction itself
// does not. For jmp and call the bank must match instead, unless the source masks the target.
TEST(Asm48, AcceptsTargetsTheHardwareReaches) {
    for (const JumpCase& c : JUMP_CASES) {
        SCOPED_TRACE(c.why);
        asm48::Result r = assemble(c.source);
        ASSERT_TRUE(r.ok) << joined(r.errors);
        // The image starts at base 0: look at the bytes of the last org.
        uint32_t at = 0;
        std::string s = c.source;
        // Only an org at the very start of the source is recognised. Base 0 lets strtoul accept
        // the 0x prefix, and it stops at the line break, so "org 0x3fe\njz 0x410" gives 0x3fe.
        if (s.rfind("org ", 0) == 0) at = static_cast<uint32_t>(std::strtoul(s.c_str() + 4, nullptr, 0));
        // This has to stop the test, because the iterators below would run past the end of a
        // shorter image.
        ASSERT_GE(r.bytes.size(), at + c.bytes.size());
        EXPECT_EQ(Bytes(r.bytes.begin() + at, r.bytes.begin() + at + c.bytes.size()), c.bytes);
    }
}

// `message` is the complete text, compared for equality, so a change of wording in the assembler
// must be made here too. `base` is given for each case because bank sources need 0x400.
struct ErrorCase {
    const char* why;
    const char* source;
    uint32_t base;
    const char* message;
};

// Each source has one fault and must give one message, with the line of the faulty statement. The
// page cases are judged by the next address: `jz 0x4f0` at 0x4fe fails although both lie in page
// 0x400, because the next address is 0x500.
const ErrorCase ERROR_CASES[] = {
    {"unknown mnemonic", "nop\nfoo a", 0, "t.asm:2: unknown instruction 'foo'"},
    {"register out of range", "mov a,r8", 0, "t.asm:1: 'mov' does not take the operands 'a,r8'"},
    {"indirect through R2", "mov @r2,a", 0, "t.asm:1: 'mov' does not take the operands '@r2,a'"},
    {"immediate where none exists", "movx a,#3", 0, "t.asm:1: 'movx' does not take the operands 'a,#3'"},
    {"missing operands", "jmp", 0, "t.asm:1: 'jmp' needs operands"},
    {"undefined label", "jmp nowhere", 0, "t.asm:1: undefined symbol 'nowhere'"},
    {"duplicate label", "x: nop\nx: nop", 0, "t.asm:2: duplicate symbol 'x' (first defined at t.asm:1)"},
    {"equ clashes with a label", "x: nop\nx equ 3", 0, "t.asm:2: duplicate symbol 'x' (first defined at t.asm:1)"},
    {"register name as label", "r0: nop", 0, "t.asm:1: 'r0' is a register name and cannot be a label"},
    {"conditional jump out of page", "org 0x400\njnz 0x512", 0,
     "t.asm:2: jump target 0x512 is outside the page 0x400-0x4ff of the next address"},
    {"conditional jump from a page's last bytes", "org 0x4fe\njz 0x4f0", 0,
     "t.asm:2: jump target 0x4f0 is outside the page 0x500-0x5ff of the next address"},
    {"djnz out of page", "org 0x100\nback: nop\norg 0x200\ndjnz r1,back", 0,
     "t.asm:4: jump target 0x100 is outside the page 0x200-0x2ff of the next address"},
    {"jmp out of bank 0", "org 0x7fe\njmp 0x800", 0,
     "t.asm:2: jump target 0x800 is outside the memory bank 0x000-0x7ff of the instruction (mask it with & 0x7ff "
     "to cross)"},
    {"call out of bank 1", "org 0x900\ncall 0x100", 0,
     "t.asm:2: call target 0x100 is outside the memory bank 0x800-0xfff of the instruction (mask it with & 0x7ff "
     "to cross)"},
    {"jmp past program memory", "jmp 0x1000", 0, "t.asm:1: jump target 0x1000 is outside program memory 0x000-0xfff"},
    {"immediate too large", "mov a,#256", 0, "t.asm:1: value 256 does not fit a byte (-128..255)"},
    {"immediate too small", "add a,#-129", 0, "t.asm:1: value -129 does not fit a byte (-128..255)"},
    {"db value too large", "db 1, 300", 0, "t.asm:1: value 300 does not fit a byte (-128..255)"},
    {"dw value too large", "dw 0x10000", 0, "t.asm:1: value 65536 does not fit a word (-32768..65535)"},
    {"unknown directive", ".byte 1", 0, "t.asm:1: unknown directive '.byte'"},
    {"org without value", "org", 0, "t.asm:1: org needs one value"},
    {"db without value", "db", 0, "t.asm:1: db needs at least one value"},
    {"bank number", "bank 4", 0x400, "t.asm:1: bank 4 does not exist (0..3)"},
    {"org on a later label", "org fwd\nfwd: nop", 0, "t.asm:1: 'fwd' must be defined before this line"},
    {"circular equ", "x equ y\ny equ x\ndb x", 0, "t.asm:2: circular definition of 'x'"},
    {"division by zero", "mov a,#1/0", 0, "t.asm:1: division by zero"},
    {"bad number", "db 12z", 0, "t.asm:1: bad number '12z'"},
    {"unclosed string", "db \"abc", 0, "t.asm:1: bad string \"abc"},
    {"register in an expression", "db r1+1", 0, "t.asm:1: 'r1' is a register name, not a value"},
    {"bytes below the base", "org 0x3ff\nnop", 0x400, "t.asm:2: address 0x3ff is below the base address 0x400"},
    {"two statements on one address", "nop\norg 0\nnop", 0, "t.asm:3: address 0x000 is already used by t.asm:1"},
    {"past program memory", "org 0xfff\nmov a,#1", 0, "t.asm:2: address 0x1000 is past the end of program memory (0xfff)"},
    {"past the end of a bank", "bank 0\norg 0xbff\nmov a,#1", 0x400, "t.asm:3: bank 0 is full: 0xbff-0xc00 runs past 0xbff"},
    {"banks at another base", "bank 0\nnop", 0, "t.asm:1: banks need the base address 0x400, not 0x000"},
};

// A failed run must return no bytes at all, so that a caller cannot take a partial image for a
// good one.
TEST(Asm48, ReportsFileLineAndReason) {
    for (const ErrorCase& c : ERROR_CASES) {
        SCOPED_TRACE(c.why);
        asm48::Result r = assemble(c.source, c.base);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.bytes.empty());
        // Checked with ASSERT because the next line reads the first element, which an empty list
        // does not have.
        ASSERT_EQ(r.errors.size(), 1u) << joined(r.errors);
        EXPECT_EQ(r.errors[0], c.message);
    }
}

TEST(Asm48, ReportsEveryErrorInLineOrder) {
    // Pass-2 errors (line 1, a forward label out of page) come before a later
    // pass-1 error (line 3), and each bad line is named once.
    asm48::Result r = assemble("jz far\nnop\nbogus\norg 0x100\nfar: mov a,#999\nmov a,#999");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(joined(r.errors),
              "t.asm:1: jump target 0x100 is outside the page 0x000-0x0ff of the next address\n"
              "t.asm:3: unknown instruction 'bogus'\n"
              "t.asm:5: value 999 does not fit a byte (-128..255)\n"
              "t.asm:6: value 999 does not fit a byte (-128..255)\n");
}

// The fill byte serves both the gaps between statements and the tail up to the requested size. In
// the first source the nop is at 0 and the db at 3, so offsets 1 and 2 are gap and 4 to 1023 are
// tail.
TEST(Asm48, PadsToTheSizeWithTheFillByte) {
    asm48::Result r = assemble("nop\norg 3\ndb 7", 0, 1024);
    ASSERT_TRUE(r.ok) << joined(r.errors);
    ASSERT_EQ(r.bytes.size(), 1024u);
    EXPECT_EQ(r.bytes[0], 0x00);
    EXPECT_EQ(r.bytes[1], 0xFF);  // the gap left by org is filled too
    EXPECT_EQ(r.bytes[3], 7);
    EXPECT_EQ(r.bytes[1023], 0xFF);

    // Offsets in the image count from the base: address 0x401, the gap between the two nops, is
    // offset 1. The fill given here replaces the default in the gap and in the tail.
    r = assemble("org 0x400\nnop\norg 0x402\nnop", 0x400, 2048, 0x00);
    ASSERT_TRUE(r.ok) << joined(r.errors);
    ASSERT_EQ(r.bytes.size(), 2048u);
    EXPECT_EQ(r.bytes[1], 0x00);
    EXPECT_EQ(r.bytes[2047], 0x00);

    // Without a size the image ends at the last byte the program defines.
    r = assemble("org 0x400\nnop\norg 0x410\ndb 1", 0x400);
    ASSERT_TRUE(r.ok) << joined(r.errors);
    // From 0x400 to 0x410 inclusive is 0x11 bytes, with no padding after the last one.
    EXPECT_EQ(r.bytes.size(), 0x11u);
    EXPECT_EQ(r.bytes[0x05], asm48::DEFAULT_FILL);

    // The last byte of the image is usable, the next one is not.
    r = assemble("org 0x7ff\nnop", 0x400, 1024);
    // A base of 0x400 and 1024 bytes cover 0x400 to 0x7ff, so the nop fills the last place.
    EXPECT_TRUE(r.ok) << joined(r.errors);
    r = assemble("org 0x800\nnop", 0x400, 1024);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(joined(r.errors), "t.asm:2: address 0x800 is past the end of the 1024-byte image (0x7ff)\n");
}

// Every bank starts at address 0x400 and takes 2048 bytes of the image, so bank 1 begins at offset
// 2048. Labels are shared between banks, but a label's value is only its address, without the bank
// it belongs to.
TEST(Asm48, WritesBanksInOrderWithSharedLabels) {
    const char* src =
        "bank 0\n"
        "jmp there\n"      // a label of bank 1, seen from bank 0
        "bank 1\n"
        "jmp here\n"
        "there: nop\n"
        "here: db 0x11\n";
    asm48::Result r = assemble(src, 0x400);
    ASSERT_TRUE(r.ok) << joined(r.errors);
    EXPECT_EQ(r.banks, 2);
    ASSERT_EQ(r.bytes.size(), 4096u);
    // The jmp in bank 1 takes 0x400 and 0x401, so `there` is 0x402. Its high bits give 4 << 5 |
    // 0x04 = 0x84, followed by the low byte 0x02; the third byte is already fill.
    EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + 3), (Bytes{0x84, 0x02, 0xFF}));
    EXPECT_EQ(Bytes(r.bytes.begin() + 2048, r.bytes.begin() + 2052), (Bytes{0x84, 0x03, 0x00, 0x11}));
    EXPECT_EQ(r.bytes[4095], 0xFF);

    struct SizeCase {
        const char* source;
        int banks;
        size_t size;
    };
    // The highest bank used decides the size, rounded up to 1, 2 or 4 banks. Bank 2 alone would
    // need three banks and gets four, 8192 bytes. The order in which the source names its banks
    // does not matter.
    const SizeCase sizes[] = {{"bank 0\nnop", 1, 2048}, {"bank 2\nnop", 4, 8192}, {"bank 3\nnop\nbank 0\nnop", 4, 8192}};
    for (const SizeCase& c : sizes) {
        SCOPED_TRACE(c.source);
        asm48::Result b = assemble(c.source, 0x400);
        ASSERT_TRUE(b.ok) << joined(b.errors);
        EXPECT_EQ(b.banks, c.banks);
        EXPECT_EQ(b.bytes.size(), c.size);
    }
    asm48::Result b = assemble("bank 3\nnop", 0x400);
    ASSERT_TRUE(b.ok);
    // A bank's number fixes its place even when lower banks are empty: bank 3 starts at offset
    // 6144, and the unused bank 0 holds only fill.
    EXPECT_EQ(b.bytes[3 * 2048], 0x00);
    EXPECT_EQ(b.bytes[0], 0xFF);

    // Each bank has its own 0x400..0xbff: the same address twice in one bank
    // is an error, in two banks it is not.
    asm48::Result twice = assemble("bank 1\nnop\nbank 1\nnop", 0x400);
    EXPECT_EQ(joined(twice.errors), "t.asm:4: address 0x400 of bank 1 is already used by t.asm:2\n");

    // A requested size is not stretched to fit: bank 1 makes this a program of two banks, 4096
    // bytes, so asking for 2048 is an error.
    asm48::Result mismatch = assemble("bank 1\nnop", 0x400, 2048);
    EXPECT_EQ(joined(mismatch.errors), "t.asm: size 2048 does not match the 2 banks of the program (4096 bytes)\n");
}

// The message names the file but no line, because the fault lies in the option and not in a
// statement.
TEST(Asm48, RejectsSizesThatAreNoRomSize) {
    asm48::Result r = assemble("nop", 0, 3000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(joined(r.errors), "t.asm: size 3000 is not 1024, 2048, 4096 or 8192\n");
}

// A row holds at most four bytes. The mov takes 0x400 and 0x401, so the db starts at 0x402; its
// first four bytes share the row with the source text, and the fifth goes on a row of its own at
// 0x406 without text.
TEST(Asm48, ListingShowsAddressesAndBytes) {
    asm48::Options o;
    o.listing = true;
    o.base = 0x400;
    asm48::Result r = asm48::assemble("org 0x400\nstart: mov a,#0x3f ; hi\n db 1,2,3,4,5\n", o);
    ASSERT_TRUE(r.ok) << joined(r.errors);
    EXPECT_NE(r.listing.find("0400    23 3f            2  start: mov a,#0x3f ; hi\n"), std::string::npos) << r.listing;
    EXPECT_NE(r.listing.find("0402    01 02 03 04      3   db 1,2,3,4,5\n"), std::string::npos) << r.listing;
    EXPECT_NE(r.listing.find("0406    05\n"), std::string::npos) << r.listing;
}

// A scratch folder, removed with everything in it when the test ends.
struct TempDir {
    // Empty when the folder could not be made; a test must assert that it is not empty before
    // building file names from it.
    std::string path;
    TempDir() {
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/asm48testXXXXXX";
        const char* d = mkdtemp(tmpl);
        path = d ? d : "";
    }
    ~TempDir() {
        // Runs on an early return from a failed ASSERT as well, so a failing test does not leave
        // its folder behind.
        if (!path.empty()) std::system(("rm -rf " + path).c_str());
    }
};

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next line assembles it or starts the program.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Asm48, IncludesFilesAndNamesThemInErrors) {
    TempDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string& dir = scratch.path;
    mkdir((dir + "/inc").c_str(), 0755);
    write_text(dir + "/defs.inc", "five equ 5\ninclude \"inc/more.inc\"\n");
    write_text(dir + "/inc/more.inc", "six equ 6\n");
    asm48::Options o;
    // main.asm is never written to disk. The source is passed as text, and the name serves the
    // messages and tells the assembler which folder to search first for includes.
    o.file_name = dir + "/main.asm";
    asm48::Result r = asm48::assemble("include \"defs.inc\"\ndb five, six\n", o);
    ASSERT_TRUE(r.ok) << joined(r.errors);
    // The 6 shows that a nested include works, since `six` is defined two levels down, in
    // inc/more.inc.
    EXPECT_EQ(r.bytes, (Bytes{5, 6}));

    write_text(dir + "/bad.inc", "nop\nmov a,#300\n");
    r = asm48::assemble("include \"bad.inc\"\ninclude \"none.inc\"\n", o);
    EXPECT_EQ(joined(r.errors), dir + "/bad.inc:2: value 300 does not fit a byte (-128..255)\n" + dir +
                                    "/main.asm:2: cannot open include file \"none.inc\"\n");

    // Only regular files are included: a device would be read for ever and a
    // folder would read as empty. The search goes on past a folder.
    r = asm48::assemble("include \"/dev/zero\"\ninclude \"inc\"\n", o);
    EXPECT_EQ(joined(r.errors), dir + "/main.asm:1: cannot open include file \"/dev/zero\"\n" + dir +
                                    "/main.asm:2: cannot open include file \"inc\"\n");
    // A folder called more.inc now sits beside main.asm, where the search looks first. The value 6
    // can be found only if the search passes over it and goes on to the file of that name in inc.
    mkdir((dir + "/more.inc").c_str(), 0755);
    o.include_dirs = {dir + "/inc"};
    r = asm48::assemble("include \"more.inc\"\ndb six\n", o);
    ASSERT_TRUE(r.ok) << joined(r.errors);
    EXPECT_EQ(r.bytes, Bytes{6});
    o.include_dirs.clear();

    // A folder given with -I is searched after the including file's own.
    o.file_name = "elsewhere.asm";
    // The source's name no longer points into the scratch folder, so defs.inc has to be found
    // through this list, and the inc/more.inc it includes must be found in turn.
    o.include_dirs = {dir};
    r = asm48::assemble("include \"defs.inc\"\ndb six\n", o);
    ASSERT_TRUE(r.ok) << joined(r.errors);
    EXPECT_EQ(r.bytes, Bytes{6});
}

// A hexadecimal number with the h suffix must start with a digit, which keeps it apart from a
// name: "0ffh" is 255 and "ffh" is refused. The suffix also wins over a binary prefix, so "0bh" is
// 11. A digit outside the radix, as in "0b102", refuses the whole text.
TEST(Asm48, ParsesNumbersInEveryRadix) {
    struct NumberCase {
        const char* text;
        bool ok;
        long long value;
    };
    const NumberCase cases[] = {
        {"0", true, 0},       {"1024", true, 1024}, {"0x400", true, 0x400}, {"0X3F", true, 0x3F},
        {"400h", true, 0x400}, {"0ffh", true, 0xFF}, {"0b101", true, 5},    {"101b", true, 5},
        {"0bh", true, 0x0B},  {"ffh", false, 0},    {"0x", false, 0},      {"12a", false, 0},
        {"0b102", false, 0},  {"", false, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects -1, so a parser that reports success without storing a value is caught,
        // even for "0".
        long long v = -1;
        EXPECT_EQ(asm48::parse_number(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// The command-line program next to the build's roms folder.
std::string asm48_bin() {
    const char* roms = std::getenv("ZORVIC_ROMS");
    std::string dir = roms ? roms : "roms";
    // The path climbs out of the ROM folder with `..`, so that folder must exist for the program
    // to be found.
    return dir + "/../tools/asm48";
}

// The command goes through the shell, so callers can add redirections. The result is the exit
// status, or -1, which no exit status can equal, when the shell did not end normally. A program
// the shell cannot find gives 127.
int run(const std::string& cmd) {
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Checks the exit status scripts depend on: 0 for success, 1 for an error in the source and 2 for
// a bad command line. The image file must appear only in the first case.
TEST(Asm48Program, WritesTheImageOrNothing) {
    TempDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string& dir = scratch.path;
    write_text(dir + "/good.asm", "org 0x400\njmp 0x400\n");
    write_text(dir + "/bad.asm", "org 0x400\njnz 0x512\n");
    std::string bin = asm48_bin();

    ASSERT_EQ(run(bin + " --base 0x400 --size 2048 --fill 0 -o " + dir + "/good.bin " + dir + "/good.asm"), 0);
    Bytes good = read_file(dir + "/good.bin");
    ASSERT_EQ(good.size(), 2048u);
    EXPECT_EQ(good[0], 0x84);
    EXPECT_EQ(good[1], 0x00);
    // The jmp takes two bytes, so this one comes from padding and shows that --fill 0 was used in
    // place of the default 0xFF.
    EXPECT_EQ(good[2], 0x00);

    // The default output name is the source's with .bin.
    EXPECT_EQ(run(bin + " --base 0x400 " + dir + "/good.asm"), 0);
    // The earlier run left 2048 bytes under this same name. Two bytes now show that this run,
    // which gave neither -o nor --size, replaced that file.
    EXPECT_EQ(read_file(dir + "/good.bin").size(), 2u);

    EXPECT_EQ(run(bin + " --base 0x400 -o " + dir + "/bad.bin " + dir + "/bad.asm 2>" + dir + "/err.txt"), 1);
    struct stat st;
    // Nothing has made bad.bin before in this fresh folder, so finding it would mean that the
    // failed run wrote it.
    EXPECT_NE(stat((dir + "/bad.bin").c_str(), &st), 0) << "an image was written despite the error";
    Bytes err = read_file(dir + "/err.txt");
    EXPECT_NE(std::string(err.begin(), err.end())
                  .find(dir + "/bad.asm:2: jump target 0x512 is outside the page 0x400-0x4ff of the next address"),
              std::string::npos);

    EXPECT_EQ(run(bin + " --size 3000 " + dir + "/good.asm 2>/dev/null"), 2);
    // No source file at all counts as a bad command line too.
    EXPECT_EQ(run(bin + " 2>/dev/null"), 2);
    EXPECT_EQ(run(bin + " --help >" + dir + "/help.txt"), 0);
    Bytes help = read_file(dir + "/help.txt");
    EXPECT_NE(std::string(help.begin(), help.end()).find("usage: asm48"), std::string::npos);
}

// The listing and the symbol file as files; a source the program cannot
// place warns on standard error and still builds.
TEST(Asm48Program, WritesListingAndSymbolsAndWarns) {
    TempDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string& dir = scratch.path;
    // The source has no org on purpose: without --base as well, it brings out the warning, and the
    // exit status must still be 0.
    write_text(dir + "/cart.asm", "five equ 5\nstart: jmp start\n");
    std::string bin = asm48_bin();
    auto text = [](const std::string& path) {
        Bytes b = read_file(path);
        return std::string(b.begin(), b.end());
    };

    ASSERT_EQ(run(bin + " -o " + dir + "/cart.bin --listing " + dir + "/cart.lst --symbols " + dir + "/cart.sym " + dir +
                  "/cart.asm 2>" + dir + "/err.txt"),
              0);
    // Symbols are sorted by value, not by their order in the source: start at 0 comes before five
    // at 5. A label is marked code and an equ const.
    EXPECT_EQ(text(dir + "/cart.sym"), "0000 start code\n0005 five const\n");
    EXPECT_EQ(text(dir + "/cart.lst"), "                         1  five equ 5\n"
                                       "0000    04 00            2  start: jmp start\n");
    EXPECT_EQ(text(dir + "/err.txt"), dir + "/cart.asm: warning: no org and no --base: the image starts at address "
                                            "0x000 (a cartridge starts at 0x400: org 0x400 or --base 0x400)\n");
    EXPECT_EQ(read_file(dir + "/cart.bin"), (Bytes{0x04, 0x00}));

    // A dash sends the symbols to standard output. Giving --base removes the reason for the
    // warning, so err.txt, emptied by the redirection, must stay empty.
    ASSERT_EQ(run(bin + " --base 0x400 --symbols - " + dir + "/cart.asm >" + dir + "/out.txt 2>" + dir + "/err.txt"), 0);
    // The base moves start to 0x400 and leaves the constant alone, so the two lines change places.
    EXPECT_EQ(text(dir + "/out.txt"), "0005 five const\n0400 start code\n");
    EXPECT_EQ(text(dir + "/err.txt"), "");

    // With an error: the listing shows it in place, no symbol file is written.
    write_text(dir + "/bad.asm", "org 0x400\nstart: nop\nstart: nop\n");
    EXPECT_EQ(run(bin + " -l " + dir + "/bad.lst --symbols " + dir + "/bad.sym " + dir + "/bad.asm 2>/dev/null"), 1);
    // The message has to come straight after the row of the line it concerns, and the listing is
    // written even though the run fails.
    EXPECT_NE(text(dir + "/bad.lst").find("    3  start: nop\n*** " + dir + "/bad.asm:3: duplicate symbol 'start'"),
              std::string::npos)
        << text(dir + "/bad.lst");
    struct stat st;
    EXPECT_NE(stat((dir + "/bad.sym").c_str(), &st), 0);
}

}  // namespace
