// The disassembler line and the register display, checked against lines
// written out by hand from the instruction grid, and the table's byte counts
// checked against what the interpreter actually consumes.
#include <gtest/gtest.h>

#include <allegro.h>

#include <cstring>
#include <string>

#include "cpu.h"
#include "debug.h"
#include "test_machine.h"
#include "main.h"
#include "table.h"
#include "vmachine.h"

namespace {

constexpr uint16_t AT = 0x0400;
constexpr uint8_t OPERAND = 0xA7;  // hex letters tell #a7, $a7 and $xa7 apart

// Every opcode at 0x0400 followed by the byte 0xa7. A 2-byte instruction
// shows ",a7" after its opcode; a 1-byte one shows no operand byte at all.
const char* const GOLDEN[256] = {
    "0400: 00  NOP", "0400: 01  ILL",
    "0400: 02  OUTL BUS,A", "0400: 03,a7  ADD A, #a7",
    "0400: 04,a7  JMP $0a7", "0400: 05  EN I",
    "0400: 06  ILL", "0400: 07  DEC A",
    "0400: 08  INS A,BUS", "0400: 09  IN A,P1",
    "0400: 0a  IN A,P2", "0400: 0b  ILL",
    "0400: 0c  MOVD A,P4", "0400: 0d  MOVD A,P5",
    "0400: 0e  MOVD A,P6", "0400: 0f  MOVD A,P7",
    "0400: 10  INC @R0", "0400: 11  INC @R1",
    "0400: 12,a7  JB0 $a7", "0400: 13,a7  ADDC A, #a7",
    "0400: 14,a7  CALL $0a7", "0400: 15  DIS I",
    "0400: 16,a7  JTF $a7", "0400: 17  INC A",
    "0400: 18  INC R0", "0400: 19  INC R1",
    "0400: 1a  INC R2", "0400: 1b  INC R3",
    "0400: 1c  INC R4", "0400: 1d  INC R5",
    "0400: 1e  INC R6", "0400: 1f  INC R7",
    "0400: 20  XCH A,@R0", "0400: 21  XCH A,@R1",
    "0400: 22  ILL", "0400: 23,a7  MOV A, #a7",
    "0400: 24,a7  JMP $1a7", "0400: 25  EN TCNTI",
    "0400: 26,a7  JNT0 $a7", "0400: 27  CLR A",
    "0400: 28  XCH A,R0", "0400: 29  XCH A,R1",
    "0400: 2a  XCH A,R2", "0400: 2b  XCH A,R3",
    "0400: 2c  XCH A,R4", "0400: 2d  XCH A,R5",
    "0400: 2e  XCH A,R6", "0400: 2f  XCH A,R7",
    "0400: 30  XCHD A,@R0", "0400: 31  XCHD A,@R1",
    "0400: 32,a7  JB1 $a7", "0400: 33  ILL",
    "0400: 34,a7  CALL $1a7", "0400: 35  DIS TCNTI",
    "0400: 36,a7  JT0 $a7", "0400: 37  CPL A",
    "0400: 38  ILL", "0400: 39  OUTL P1,A",
    "0400: 3a  OUTL P2,A", "0400: 3b  ILL",
    "0400: 3c  MOVD P4,A", "0400: 3d  MOVD P5,A",
    "0400: 3e  MOVD P6,A", "0400: 3f  MOVD P7,A",
    "0400: 40  ORL A,@R0", "0400: 41  ORL A,@R1",
    "0400: 42  MOV A,T", "0400: 43,a7  ORL A, #a7",
    "0400: 44,a7  JMP $2a7", "0400: 45  STRT CNT",
    "0400: 46,a7  JNT1 $a7", "0400: 47  SWAP",
    "0400: 48  ORL A,R0", "0400: 49  ORL A,R1",
    "0400: 4a  ORL A,R2", "0400: 4b  ORL A,R3",
    "0400: 4c  ORL A,R4", "0400: 4d  ORL A,R5",
    "0400: 4e  ORL A,R6", "0400: 4f  ORL A,R7",
    "0400: 50  ANL A,@R0", "0400: 51  ANL A,@R1",
    "0400: 52,a7  JB2 $a7", "0400: 53,a7  ANL A, #a7",
    "0400: 54,a7  CALL $2a7", "0400: 55  STRT T",
    "0400: 56,a7  JT1 $a7", "0400: 57  DA A",
    "0400: 58  ANL A,R0", "0400: 59  ANL A,R1",
    "0400: 5a  ANL A,R2", "0400: 5b  ANL A,R3",
    "0400: 5c  ANL A,R4", "0400: 5d  ANL A,R5",
    "0400: 5e  ANL A,R6", "0400: 5f  ANL A,R7",
    "0400: 60  ADD A,@R0", "0400: 61  ADD A,@R1",
    "0400: 62  MOV T,A", "0400: 63  ILL",
    "0400: 64,a7  JMP $3a7", "0400: 65  STOP TCNT",
    "0400: 66  ILL", "0400: 67  RRC A",
    "0400: 68  ADD A,R0", "0400: 69  ADD A,R1",
    "0400: 6a  ADD A,R2", "0400: 6b  ADD A,R3",
    "0400: 6c  ADD A,R4", "0400: 6d  ADD A,R5",
    "0400: 6e  ADD A,R6", "0400: 6f  ADD A,R7",
    "0400: 70  ADDC A,@R0", "0400: 71  ADDC A,@R1",
    "0400: 72,a7  JB3 $a7", "0400: 73  ILL",
    "0400: 74,a7  CALL $3a7", "0400: 75  ENT0 CLK",
    "0400: 76,a7  JF1 $a7", "0400: 77  RR A",
    "0400: 78  ADDC A,R0", "0400: 79  ADDC A,R1",
    "0400: 7a  ADDC A,R2", "0400: 7b  ADDC A,R3",
    "0400: 7c  ADDC A,R4", "0400: 7d  ADDC A,R5",
    "0400: 7e  ADDC A,R6", "0400: 7f  ADDC A,R7",
    "0400: 80  MOVX A,@R0", "0400: 81  MOVX A,@R1",
    "0400: 82  ILL", "0400: 83  RET",
    "0400: 84,a7  JMP $4a7", "0400: 85  CLR F0",
    "0400: 86,a7  JNI $a7", "0400: 87  ILL",
    "0400: 88,a7  ORL BUS, #a7", "0400: 89,a7  ORL P1, #a7",
    "0400: 8a,a7  ORL P2, #a7", "0400: 8b  ILL",
    "0400: 8c  ORLD P4,A", "0400: 8d  ORLD P5,A",
    "0400: 8e  ORLD P6,A", "0400: 8f  ORLD P7,A",
    "0400: 90  MOVX @R0,A", "0400: 91  MOVX @R1,A",
    "0400: 92,a7  JB4 $a7", "0400: 93  RETR",
    "0400: 94,a7  CALL $4a7", "0400: 95  CPL F0",
    "0400: 96,a7  JNZ $a7", "0400: 97  CLR C",
    "0400: 98,a7  ANL BUS, #a7", "0400: 99,a7  ANL P1, #a7",
    "0400: 9a,a7  ANL P2, #a7", "0400: 9b  ILL",
    "0400: 9c  ANLD P4,A", "0400: 9d  ANLD P5,A",
    "0400: 9e  ANLD P6,A", "0400: 9f  ANLD P7,A",
    "0400: a0  MOV @R0,A", "0400: a1  MOV @R1,A",
    "0400: a2  ILL", "0400: a3  MOVP A,@A",
    "0400: a4,a7  JMP $5a7", "0400: a5  CLR F1",
    "0400: a6  ILL", "0400: a7  CPL C",
    "0400: a8  MOV R0,A", "0400: a9  MOV R1,A",
    "0400: aa  MOV R2,A", "0400: ab  MOV R3,A",
    "0400: ac  MOV R4,A", "0400: ad  MOV R5,A",
    "0400: ae  MOV R6,A", "0400: af  MOV R7,A",
    "0400: b0,a7  MOV @R0, #a7", "0400: b1,a7  MOV @R1, #a7",
    "0400: b2,a7  JB5 $a7", "0400: b3  JMPP @A",
    "0400: b4,a7  CALL $5a7", "0400: b5  CPL F1",
    "0400: b6,a7  JF0 $a7", "0400: b7  ILL",
    "0400: b8,a7  MOV R0, #a7", "0400: b9,a7  MOV R1, #a7",
    "0400: ba,a7  MOV R2, #a7", "0400: bb,a7  MOV R3, #a7",
    "0400: bc,a7  MOV R4, #a7", "0400: bd,a7  MOV R5, #a7",
    "0400: be,a7  MOV R6, #a7", "0400: bf,a7  MOV R7, #a7",
    "0400: c0  ILL", "0400: c1  ILL",
    "0400: c2  ILL", "0400: c3  ILL",
    "0400: c4,a7  JMP $6a7", "0400: c5  SEL RB0",
    "0400: c6,a7  JZ $a7", "0400: c7  MOV A,PSW",
    "0400: c8  DEC R0", "0400: c9  DEC R1",
    "0400: ca  DEC R2", "0400: cb  DEC R3",
    "0400: cc  DEC R4", "0400: cd  DEC R5",
    "0400: ce  DEC R6", "0400: cf  DEC R7",
    "0400: d0  XRL A,@R0", "0400: d1  XRL A,@R1",
    "0400: d2,a7  JB6 $a7", "0400: d3,a7  XRL A, #a7",
    "0400: d4,a7  CALL $6a7", "0400: d5  SEL RB1",
    "0400: d6  ILL", "0400: d7  MOV PSW,A",
    "0400: d8  XRL A,R0", "0400: d9  XRL A,R1",
    "0400: da  XRL A,R2", "0400: db  XRL A,R3",
    "0400: dc  XRL A,R4", "0400: dd  XRL A,R5",
    "0400: de  XRL A,R6", "0400: df  XRL A,R7",
    "0400: e0  ILL", "0400: e1  ILL",
    "0400: e2  ILL", "0400: e3  MOVP3 A,@A",
    "0400: e4,a7  JMP $7a7", "0400: e5  SEL MB0",
    "0400: e6,a7  JNC $a7", "0400: e7  RL A",
    "0400: e8,a7  DJNZ R0, $a7", "0400: e9,a7  DJNZ R1, $a7",
    "0400: ea,a7  DJNZ R2, $a7", "0400: eb,a7  DJNZ R3, $a7",
    "0400: ec,a7  DJNZ R4, $a7", "0400: ed,a7  DJNZ R5, $a7",
    "0400: ee,a7  DJNZ R6, $a7", "0400: ef,a7  DJNZ R7, $a7",
    "0400: f0  MOV A,@R0", "0400: f1  MOV A,@R1",
    "0400: f2,a7  JB7 $a7", "0400: f3  ILL",
    "0400: f4,a7  CALL $7a7", "0400: f5  SEL MB1",
    "0400: f6,a7  JC $a7", "0400: f7  RLC A",
    "0400: f8  MOV A,R0", "0400: f9  MOV A,R1",
    "0400: fa  MOV A,R2", "0400: fb  MOV A,R3",
    "0400: fc  MOV A,R4", "0400: fd  MOV A,R5",
    "0400: fe  MOV A,R6", "0400: ff  MOV A,R7",
};

class DisasmTest : public testing::Test {
protected:
    void SetUp() override { reset_machine(); }

    static std::string line_at(uint16_t addr, int* bytes = nullptr) {
        int n = 0;
        std::string out = capture_stdout([&] { n = disasm(addr); });
        if (bytes) *bytes = n;
        return out;
    }
};

TEST_F(DisasmTest, EveryOpcodeMatchesTheGrid) {
    for (int op = 0; op < 256; op++) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
        load_program({static_cast<uint8_t>(op), OPERAND}, AT);
        int bytes = 0;
        EXPECT_EQ(line_at(AT, &bytes), std::string(GOLDEN[op]) + "\n");
        const bool two_bytes = GOLDEN[op][8] == ',';
        EXPECT_EQ(bytes, two_bytes ? 2 : 1);
        // The caller's buffer gets the very text that is printed.
        char line[DISASM_LINE_MAX];
        EXPECT_EQ(disasm_line(AT, line, sizeof line), bytes);
        EXPECT_EQ(std::string(line), std::string(GOLDEN[op]) + "\n");
    }
}

TEST_F(DisasmTest, ShortBufferIsCutNotOverrun) {
    load_program({0xE9, 0x10}, 0x0012);  // "0012: e9,10  DJNZ R1, $10\n"
    for (size_t size : {size_t{1}, size_t{6}, size_t{12}, size_t{26}}) {
        SCOPED_TRACE(size);
        char buf[40];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(disasm_line(0x0012, buf, size), 2);
        EXPECT_EQ(std::string(buf), std::string("0012: e9,10  DJNZ R1, $10\n").substr(0, size - 1));
        for (size_t i = size; i < sizeof buf; i++) ASSERT_EQ(buf[i], '#') << "byte " << i << " written";
    }
}

struct ExampleCase {
    uint16_t at;
    uint8_t op, d;
    const char* line;
};
constexpr ExampleCase EXAMPLES[] = {
    {0x0014, 0x27, 0x00, "0014: 27  CLR A\n"},
    {0x0010, 0x23, 0x3F, "0010: 23,3f  MOV A, #3f\n"},
    {0x0000, 0x04, 0x0A, "0000: 04,0a  JMP $00a\n"},
    {0x0402, 0xA4, 0x22, "0402: a4,22  JMP $522\n"},  // page from the opcode, not from the address
    {0x0012, 0xE9, 0x10, "0012: e9,10  DJNZ R1, $10\n"},
    {0x0016, 0x83, 0x00, "0016: 83  RET\n"},
    {0x0057, 0x57, 0x99, "0057: 57  DA A\n"},
    {0x0a10, 0xF4, 0xFF, "0a10: f4,ff  CALL $7ff\n"},  // the memory-bank bit is never shown
};

TEST_F(DisasmTest, DescribedExamples) {
    for (const ExampleCase& c : EXAMPLES) {
        SCOPED_TRACE(c.line);
        load_program({c.op, c.d}, c.at);
        EXPECT_EQ(line_at(c.at), c.line);
    }
}

TEST_F(DisasmTest, UndefinedOpcodesShowIllAndTakeOneByte) {
    constexpr uint8_t ILL[] = {0x01, 0x06, 0x0B, 0x22, 0x33, 0x38, 0x3B, 0x63, 0x66, 0x73, 0x82, 0x87, 0x8B,
                               0x9B, 0xA2, 0xA6, 0xB7, 0xC0, 0xC1, 0xC2, 0xC3, 0xD6, 0xE0, 0xE1, 0xE2, 0xF3};
    for (uint8_t op : ILL) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << int{op});
        load_program({op, 0x23}, AT);
        int bytes = 0;
        const std::string line = line_at(AT, &bytes);
        EXPECT_EQ(line.substr(8), "  ILL\n");
        EXPECT_EQ(bytes, 1);
    }
}

// Stepping by the returned byte count from an operand byte decodes that
// byte as an opcode and keeps going from there: nothing resynchronises.
TEST_F(DisasmTest, StartingAtAnOperandByteStaysOffTheInstructions) {
    // 0400: 23 04   MOV A,#04
    // 0402: 23 14   MOV A,#14
    // 0404: 27      CLR A
    // 0405: 83      RET
    load_program({0x23, 0x04, 0x23, 0x14, 0x27, 0x83}, AT);
    std::string out;
    uint16_t a = AT + 1;
    for (int i = 0; i < 3; i++) {
        int bytes = 0;
        out += line_at(a, &bytes);
        a = static_cast<uint16_t>(a + bytes);
    }
    EXPECT_EQ(out,
              "0401: 04,23  JMP $023\n"
              "0403: 14,27  CALL $027\n"
              "0405: 83  RET\n");
}

// The bank image is 5120 bytes; what lies past it reads as 0, as the CPU's
// fetch does. The other images are filled so that a read past the end of
// the selected one would show.
TEST_F(DisasmTest, AddressesPastTheImageReadZero) {
    for (uint8_t* image : {machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) std::memset(image, 0xE4, ROM_IMAGE_SIZE);
    machine.rom.rom = machine.rom.rom1;
    machine.rom.rom1[ROM_IMAGE_SIZE - 1] = 0x23;  // MOV A,# with its operand past the end
    struct Case {
        uint16_t at;
        const char* line;
        int bytes;
    };
    constexpr Case CASES[] = {
        {0x13FF, "13ff: 23,00  MOV A, #00\n", 2},
        {0x1400, "1400: 00  NOP\n", 1},
        {0xFFFF, "ffff: 00  NOP\n", 1},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.line);
        int bytes = 0;
        EXPECT_EQ(line_at(c.at, &bytes), c.line);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST_F(DisasmTest, RegisterDisplayAfterAKnownState) {
    machine.cpu.pc = 0x0100;
    machine.cpu.acc = 0x3F;
    machine.cpu.cy = 1;
    machine.cpu.ac = 0;
    machine.cpu.f0 = 0x20;
    machine.cpu.bs = 0x10;
    machine.cpu.reg_pnt = 24;
    machine.cpu.sp = 12;  // two entries deep
    machine.cpu.psw = 0;  // stale: the display brings it up to date
    machine.cpu.p1 = 0xE7;
    machine.cpu.p2 = 0x5F;
    machine.bus.master_clk = 1234;
    machine.cpu.timer = 0xAB;
    machine.bus.frame = 0x1C;
    for (int i = 0; i < 8; i++) {
        machine.cpu.intRAM[i] = static_cast<uint8_t>(i + 1);
        machine.cpu.intRAM[24 + i] = static_cast<uint8_t>(0xF0 + i);
    }
    EXPECT_EQ(capture_stdout(show_reg),
              "PC: 0100  A: 3f PSW: ba P1: e7  P2: 5f  clk: 1234  reg:24  count:ab  f:1c\n"
              "R0: 01   R0': f0\n"
              "R1: 02   R1': f1\n"
              "R2: 03   R2': f2\n"
              "R3: 04   R3': f3\n"
              "R4: 05   R4': f4\n"
              "R5: 06   R5': f5\n"
              "R6: 07   R6': f6\n"
              "R7: 08   R7': f7\n");
    EXPECT_EQ(machine.cpu.psw, 0xBA);  // CY, F0, BS, bit 3, depth 2
    EXPECT_EQ(machine.cpu.pc, 0x0100);
    EXPECT_EQ(machine.cpu.sp, 12);
}

// Port 2 bits 4-7 hold the last keyboard scan: KEY_1 is row 0, column 1,
// which reads as 7 - 1 = 6 in bits 5-7 with bit 4 low.
TEST_F(DisasmTest, RegisterDisplayShowsTheLastKeyboardScan) {
    load_program({0x0A}, 0);  // IN A,P2
    machine.cpu.p1 = 0xFB;                // keyboard scan on
    machine.cpu.p2 = 0x00;                // row 0
    key[KEY_1] = 1;
    exec(machine);
    key[KEY_1] = 0;
    const std::string out = capture_stdout(show_reg);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              "PC: 0001  A: c0 PSW: 08 P1: fb  P2: c0  clk: 2  reg:0  count:0  f:0\n");
}

// The byte count of every row against the bytes the interpreter consumes.
// Each instruction sits at 0x10 into the page its JMP/CALL form would reach,
// with the operand 0x12, so that every jump, call and conditional branch
// lands right after itself whether taken or not; returns and JMPP are given
// a stack entry and a page table that lead there too.
TEST(DisasmTable, ByteCountsMatchTheInterpreter) {
    // Unimplemented instructions that carry an operand in the 8048 encoding:
    // the interpreter consumes only the opcode and runs the operand next.
    constexpr uint8_t OPCODE_ONLY[] = {0x86, 0x88, 0x98};
    for (int op = 0; op < 256; op++) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
        reset_machine();
        const uint16_t at = static_cast<uint16_t>(((op & 0xE0) << 3) + 0x10);
        load_program({static_cast<uint8_t>(op), 0x12}, at);
        const uint16_t next1 = static_cast<uint16_t>(at + 1);
        machine.cpu.intRAM[8] = static_cast<uint8_t>(next1 & 0xFF);  // RET, RETR: return to the next byte
        machine.cpu.intRAM[9] = static_cast<uint8_t>(next1 >> 8);
        machine.cpu.sp = 10;
        machine.cpu.acc = 0x40;  // JMPP @A: the page table entry at 0x40
        for (uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) image[(next1 & 0xF00) | 0x40] = next1 & 0xFF;
        machine.cpu.pc = at;
        capture_stdout([] { exec(machine); });  // unimplemented instructions report on stdout
        int expected = lookup[op].bytes;
        for (uint8_t o : OPCODE_ONLY) {
            if (o == op) expected = 1;
        }
        EXPECT_EQ(machine.cpu.pc, at + expected);
    }
}

}  // namespace
