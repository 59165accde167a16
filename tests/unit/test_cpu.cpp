// The CPU's instruction frame, opcode lengths and cycles, the PSW, the stack
// ring, the interrupt entries and the reset.
#include <cstdio>
#include <cstring>
#include <string>

#include "resume.h"
#include "test_cpu_fixture.h"

namespace {

// Opcode lengths and cycle counts as the instruction tables give them.
// `stride` walks the families whose members sit 0x20 apart (JMP, CALL, JBb).
struct OpRow {
    uint8_t first, last, stride;
    uint8_t bytes, cycles;
    bool reports;  // prints the unimplemented-instruction report
    const char* name;
};

constexpr OpRow OP_ROWS[] = {
    // Data movement, arithmetic and logic.
    {0xF8, 0xFF, 1, 1, 1, false, "MOV A,Rr"},
    {0xF0, 0xF1, 1, 1, 1, false, "MOV A,@Ri"},
    {0x23, 0x23, 1, 2, 2, false, "MOV A,#data"},
    {0xA8, 0xAF, 1, 1, 1, false, "MOV Rr,A"},
    {0xA0, 0xA1, 1, 1, 1, false, "MOV @Ri,A"},
    {0xB8, 0xBF, 1, 2, 2, false, "MOV Rr,#data"},
    {0xB0, 0xB1, 1, 2, 2, false, "MOV @Ri,#data"},
    {0x28, 0x2F, 1, 1, 1, false, "XCH A,Rr"},
    {0x20, 0x21, 1, 1, 1, false, "XCH A,@Ri"},
    {0x30, 0x31, 1, 1, 1, false, "XCHD A,@Ri"},
    {0x80, 0x81, 1, 1, 2, false, "MOVX A,@Ri"},
    {0x90, 0x91, 1, 1, 2, false, "MOVX @Ri,A"},
    {0xA3, 0xA3, 1, 1, 2, false, "MOVP A,@A"},
    {0xE3, 0xE3, 1, 1, 2, false, "MOVP3 A,@A"},
    {0x68, 0x6F, 1, 1, 1, false, "ADD A,Rr"},
    {0x60, 0x61, 1, 1, 1, false, "ADD A,@Ri"},
    {0x03, 0x03, 1, 2, 2, false, "ADD A,#data"},
    {0x78, 0x7F, 1, 1, 1, false, "ADDC A,Rr"},
    {0x70, 0x71, 1, 1, 1, false, "ADDC A,@Ri"},
    {0x13, 0x13, 1, 2, 2, false, "ADDC A,#data"},
    {0x58, 0x5F, 1, 1, 1, false, "ANL A,Rr"},
    {0x50, 0x51, 1, 1, 1, false, "ANL A,@Ri"},
    {0x53, 0x53, 1, 2, 2, false, "ANL A,#data"},
    {0x48, 0x4F, 1, 1, 1, false, "ORL A,Rr"},
    {0x40, 0x41, 1, 1, 1, false, "ORL A,@Ri"},
    {0x43, 0x43, 1, 2, 2, false, "ORL A,#data"},
    {0xD8, 0xDF, 1, 1, 1, false, "XRL A,Rr"},
    {0xD0, 0xD1, 1, 1, 1, false, "XRL A,@Ri"},
    {0xD3, 0xD3, 1, 2, 2, false, "XRL A,#data"},
    {0x17, 0x17, 1, 1, 1, false, "INC A"},
    {0x18, 0x1F, 1, 1, 1, false, "INC Rr"},
    {0x10, 0x11, 1, 1, 1, false, "INC @Ri"},
    {0x07, 0x07, 1, 1, 1, false, "DEC A"},
    {0xC8, 0xCF, 1, 1, 1, false, "DEC Rr"},
    {0x27, 0x27, 1, 1, 1, false, "CLR A"},
    {0x37, 0x37, 1, 1, 1, false, "CPL A"},
    {0x47, 0x47, 1, 1, 1, false, "SWAP A"},
    {0x57, 0x57, 1, 1, 1, false, "DA A"},
    {0xE7, 0xE7, 1, 1, 1, false, "RL A"},
    {0xF7, 0xF7, 1, 1, 1, false, "RLC A"},
    {0x77, 0x77, 1, 1, 1, false, "RR A"},
    {0x67, 0x67, 1, 1, 1, false, "RRC A"},
    // Jumps, calls, returns.
    {0x04, 0xE4, 0x20, 2, 2, false, "JMP addr"},
    {0x14, 0xF4, 0x20, 2, 2, false, "CALL addr"},
    {0x83, 0x83, 1, 1, 2, false, "RET"},
    {0x93, 0x93, 1, 1, 2, false, "RETR"},
    {0xB3, 0xB3, 1, 1, 2, false, "JMPP @A"},
    // Conditional jumps.
    {0x12, 0xF2, 0x20, 2, 2, false, "JBb addr"},
    {0x16, 0x16, 1, 2, 2, false, "JTF addr"},
    {0x26, 0x26, 1, 2, 2, false, "JNT0 addr"},
    {0x36, 0x36, 1, 2, 2, false, "JT0 addr"},
    {0x46, 0x46, 1, 2, 2, false, "JNT1 addr"},
    {0x56, 0x56, 1, 2, 2, false, "JT1 addr"},
    {0x76, 0x76, 1, 2, 2, false, "JF1 addr"},
    {0xB6, 0xB6, 1, 2, 2, false, "JF0 addr"},
    {0x96, 0x96, 1, 2, 2, false, "JNZ addr"},
    {0xC6, 0xC6, 1, 2, 2, false, "JZ addr"},
    {0xE6, 0xE6, 1, 2, 2, false, "JNC addr"},
    {0xF6, 0xF6, 1, 2, 2, false, "JC addr"},
    {0xE8, 0xEF, 1, 2, 2, false, "DJNZ Rr,addr"},
    // Ports and bus.
    {0x09, 0x09, 1, 1, 2, false, "IN A,P1"},
    {0x0A, 0x0A, 1, 1, 2, false, "IN A,P2"},
    {0x08, 0x08, 1, 1, 2, false, "INS A,BUS"},
    {0x39, 0x39, 1, 1, 2, false, "OUTL P1,A"},
    {0x3A, 0x3A, 1, 1, 2, false, "OUTL P2,A"},
    {0x89, 0x89, 1, 2, 2, false, "ORL P1,#data"},
    {0x99, 0x99, 1, 2, 2, false, "ANL P1,#data"},
    {0x8A, 0x8A, 1, 2, 2, false, "ORL P2,#data"},
    {0x9A, 0x9A, 1, 2, 2, false, "ANL P2,#data"},
    // Timer/counter and interrupt control.
    {0x42, 0x42, 1, 1, 1, false, "MOV A,T"},
    {0x62, 0x62, 1, 1, 1, false, "MOV T,A"},
    {0x55, 0x55, 1, 1, 1, false, "STRT T"},
    {0x45, 0x45, 1, 1, 1, false, "STRT CNT"},
    {0x65, 0x65, 1, 1, 1, false, "STOP TCNT"},
    {0x25, 0x25, 1, 1, 1, false, "EN TCNTI"},
    {0x35, 0x35, 1, 1, 1, false, "DIS TCNTI"},
    {0x05, 0x05, 1, 1, 1, false, "EN I"},
    {0x15, 0x15, 1, 1, 1, false, "DIS I"},
    // Flags, PSW, banks.
    {0x97, 0x97, 1, 1, 1, false, "CLR C"},
    {0xA7, 0xA7, 1, 1, 1, false, "CPL C"},
    {0x85, 0x85, 1, 1, 1, false, "CLR F0"},
    {0x95, 0x95, 1, 1, 1, false, "CPL F0"},
    {0xA5, 0xA5, 1, 1, 1, false, "CLR F1"},
    {0xB5, 0xB5, 1, 1, 1, false, "CPL F1"},
    {0xC7, 0xC7, 1, 1, 1, false, "MOV A,PSW"},
    {0xD7, 0xD7, 1, 1, 1, false, "MOV PSW,A"},
    {0xC5, 0xC5, 1, 1, 1, false, "SEL RB0"},
    {0xD5, 0xD5, 1, 1, 1, false, "SEL RB1"},
    {0xE5, 0xE5, 1, 1, 1, false, "SEL MB0"},
    {0xF5, 0xF5, 1, 1, 1, false, "SEL MB1"},
    // No operation and undefined.
    {0x00, 0x00, 1, 1, 1, false, "NOP"},
    {0x01, 0x01, 1, 1, 1, false, "undefined"},
    {0x06, 0x06, 1, 1, 1, false, "undefined"},
    {0x33, 0x33, 1, 1, 1, false, "undefined"},
    {0x38, 0x38, 1, 1, 1, false, "undefined"},
    {0x3B, 0x3B, 1, 1, 1, false, "undefined"},
    {0x63, 0x63, 1, 1, 1, false, "undefined"},
    {0x66, 0x66, 1, 1, 1, false, "undefined"},
    {0x73, 0x73, 1, 1, 1, false, "undefined"},
    {0x82, 0x82, 1, 1, 1, false, "undefined"},
    {0x87, 0x87, 1, 1, 1, false, "undefined"},
    {0x8B, 0x8B, 1, 1, 1, false, "undefined"},
    {0x9B, 0x9B, 1, 1, 1, false, "undefined"},
    {0xA2, 0xA2, 1, 1, 1, false, "undefined"},
    {0xA6, 0xA6, 1, 1, 1, false, "undefined"},
    {0xB7, 0xB7, 1, 1, 1, false, "undefined"},
    {0xC0, 0xC3, 1, 1, 1, false, "undefined"},
    {0xD6, 0xD6, 1, 1, 1, false, "undefined"},
    {0xE0, 0xE2, 1, 1, 1, false, "undefined"},
    {0xF3, 0xF3, 1, 1, 1, false, "undefined"},
    {0x22, 0x22, 1, 1, 0, false, "undefined, free"},
    {0x0B, 0x0B, 1, 1, 3, true, "undefined, reported"},
    // Unimplemented: report, consume only the opcode.
    {0x02, 0x02, 1, 1, 2, true, "OUTL BUS,A"},
    {0x0C, 0x0F, 1, 1, 2, true, "MOVD A,Pp"},
    {0x3C, 0x3F, 1, 1, 2, true, "MOVD Pp,A"},
    {0x8C, 0x8F, 1, 1, 2, true, "ORLD Pp,A"},
    {0x9C, 0x9F, 1, 1, 2, true, "ANLD Pp,A"},
    {0x86, 0x86, 1, 1, 2, true, "JNI addr"},
    {0x88, 0x88, 1, 1, 2, true, "ORL BUS,#data"},
    {0x98, 0x98, 1, 1, 2, true, "ANL BUS,#data"},
    {0x75, 0x75, 1, 1, 1, true, "ENT0 CLK"},
};

std::string report_text(int op, int at) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "** unimplemented instruction %x, %x**\n", op, at);
    return buf;
}

// The CPU state an instruction could touch, for "changes nothing" checks.
struct CpuState {
    uint8_t acc, cy, ac, f0, f1, bs, psw, sp, reg_pnt;
    uint16_t A11, A11ff;
    uint8_t irq_ex, xirq_en, tirq_en, timer, timer_on, count_on, t_flag, t0, p1, p2;
    uint8_t ram[64];
    uint8_t ext[256];
};

CpuState snapshot() {
    CpuState s{machine.cpu.acc, machine.cpu.cy, machine.cpu.ac, machine.cpu.f0, machine.cpu.f1, machine.cpu.bs, machine.cpu.psw, machine.cpu.sp, machine.cpu.reg_pnt, machine.cpu.A11, machine.cpu.A11ff, machine.cpu.irq_ex, machine.cpu.xirq_en, machine.cpu.tirq_en,
               machine.cpu.timer, machine.cpu.timer_on, machine.cpu.count_on, machine.cpu.t_flag, machine.cpu.t0, machine.cpu.p1, machine.cpu.p2, {}, {}};
    std::memcpy(s.ram, machine.cpu.intRAM, sizeof s.ram);
    std::memcpy(s.ext, machine.bus.extRAM, sizeof s.ext);
    return s;
}

void expect_same(const CpuState& a, const CpuState& b) {
    EXPECT_EQ(a.acc, b.acc);
    EXPECT_EQ(a.cy, b.cy);
    EXPECT_EQ(a.ac, b.ac);
    EXPECT_EQ(a.f0, b.f0);
    EXPECT_EQ(a.f1, b.f1);
    EXPECT_EQ(a.bs, b.bs);
    EXPECT_EQ(a.psw, b.psw);
    EXPECT_EQ(a.sp, b.sp);
    EXPECT_EQ(a.reg_pnt, b.reg_pnt);
    EXPECT_EQ(a.A11, b.A11);
    EXPECT_EQ(a.A11ff, b.A11ff);
    EXPECT_EQ(a.irq_ex, b.irq_ex);
    EXPECT_EQ(a.xirq_en, b.xirq_en);
    EXPECT_EQ(a.tirq_en, b.tirq_en);
    EXPECT_EQ(a.timer, b.timer);
    EXPECT_EQ(a.timer_on, b.timer_on);
    EXPECT_EQ(a.count_on, b.count_on);
    EXPECT_EQ(a.t_flag, b.t_flag);
    EXPECT_EQ(a.t0, b.t0);
    EXPECT_EQ(a.p1, b.p1);
    EXPECT_EQ(a.p2, b.p2);
    EXPECT_EQ(0, std::memcmp(a.ram, b.ram, sizeof a.ram)) << "internal RAM changed";
    EXPECT_EQ(0, std::memcmp(a.ext, b.ext, sizeof a.ext)) << "external RAM changed";
}

}  // namespace

using CpuFrameTest = CpuTest;

// Every opcode's length (pc advance) and cycles, and which ones report. The
// operand byte is chosen so that a jump, taken or not, lands right after the
// instruction: conditional jumps at 0x200 with operand 0x02, JMP/CALL of
// page p at p<<8 with operand 0x02, RET/RETR with a stack entry for 0x201,
// JMPP with its table byte pointing at 0x201.
TEST_F(CpuFrameTest, EveryOpcodeLengthCyclesAndReport) {
    int seen[256] = {};
    for (const OpRow& row : OP_ROWS)
        for (int op = row.first; op <= row.last; op += row.stride) seen[op]++;
    for (int op = 0; op < 256; op++) ASSERT_EQ(seen[op], 1) << "table row for opcode " << op;

    for (const OpRow& row : OP_ROWS) {
        for (int op = row.first; op <= row.last; op += row.stride) {
            SCOPED_TRACE(testing::Message() << row.name << " opcode 0x" << std::hex << op);
            reset_machine();
            const bool long_jump = (op & 0x0F) == 0x04;  // JMP and CALL families
            const uint16_t at = long_jump ? static_cast<uint16_t>((op >> 5) << 8) : 0x200;
            load_program({static_cast<uint8_t>(op), 0x02}, at);
            machine.rom.rom1[0x210] = 0x01;  // JMPP table entry for A = 0x10
            machine.cpu.acc = 0x10;
            machine.cpu.intRAM[8] = 0x01;  // a stack entry returning to 0x201
            machine.cpu.intRAM[9] = 0x02;
            machine.cpu.sp = 10;
            machine.cpu.pc = at;
            const std::string out = capture_stdout([] { exec(machine); });
            EXPECT_EQ(machine.cpu.pc, at + row.bytes);
            EXPECT_EQ(machine.cpu.clk, row.cycles);
            EXPECT_EQ(machine.bus.master_clk, row.cycles) << "the frame clock took in the cycles";
            EXPECT_EQ(out, row.reports ? report_text(op, at + 1) : std::string());
        }
    }
}

// NOP, the undefined and the unimplemented opcodes leave every register,
// flag and RAM byte as it was.
TEST_F(CpuFrameTest, NonOperationsChangeNothing) {
    constexpr uint8_t OPS[] = {0x00, 0x01, 0x06, 0x33, 0x38, 0x3B, 0x63, 0x66, 0x73, 0x82, 0x87,
                               0x8B, 0x9B, 0xA2, 0xA6, 0xB7, 0xC0, 0xC1, 0xC2, 0xC3, 0xD6, 0xE0,
                               0xE1, 0xE2, 0xF3, 0x22, 0x0B, 0x02, 0x0C, 0x0D, 0x0E, 0x0F, 0x3C,
                               0x3D, 0x3E, 0x3F, 0x8C, 0x8D, 0x8E, 0x8F, 0x9C, 0x9D, 0x9E, 0x9F,
                               0x86, 0x88, 0x98, 0x75};
    for (uint8_t op : OPS) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << int(op));
        reset_machine();
        for (int i = 0; i < 64; i++) machine.cpu.intRAM[i] = static_cast<uint8_t>(i * 37 + 5);
        for (int i = 0; i < 256; i++) machine.bus.extRAM[i] = static_cast<uint8_t>(i ^ 0x5A);
        machine.cpu.acc = 0x6C;
        machine.cpu.cy = 1;
        machine.cpu.ac = 0x40;
        machine.cpu.f0 = 0x20;
        machine.cpu.f1 = 1;
        machine.cpu.bs = 0x10;
        machine.cpu.reg_pnt = 24;
        machine.cpu.psw = 0x3D;
        machine.cpu.sp = 14;
        machine.cpu.A11 = machine.cpu.A11ff = 0x800;
        machine.cpu.xirq_en = machine.cpu.tirq_en = 1;
        machine.cpu.timer = 0x77;
        machine.cpu.t_flag = 1;
        machine.cpu.p1 = 0xE7;
        machine.cpu.p2 = 0x3C;
        const CpuState before = snapshot();
        capture_stdout([op] { run_at(0x300, {op, 0x27}); });  // 0x27 CLR A must not run
        expect_same(before, snapshot());
    }
}

// 0x22 costs nothing but still ends in the frame clock: at the vertical
// blank point its end runs the per-frame work, which requests the external
// interrupt.
TEST_F(CpuFrameTest, FreeOpcodeStillClocksTheFrame) {
    load_program({0x22}, 0x150);
    machine.bus.master_clk = VBLANK_START;
    machine.bus.state = 1;
    machine.cpu.xirq_en = 1;
    machine.cpu.pc = 0x150;
    exec(machine);
    EXPECT_EQ(machine.bus.state, 2);
    EXPECT_EQ(machine.cpu.pc, EXT_IRQ_VECTOR);
    EXPECT_EQ(machine.cpu.intRAM[8], 0x51) << "returns to the byte after 0x22";
}

// An operand byte is not skipped: ORL BUS,#data reports and the byte after
// it runs as the next opcode.
TEST_F(CpuFrameTest, UnimplementedConsumesOnlyTheOpcode) {
    load_program({0x88, 0x10}, 0x400);  // ORL BUS,#0x10 ; read as INC @R0
    R(0) = 0x30;
    machine.cpu.pc = 0x400;
    EXPECT_EQ(capture_stdout([] { exec(machine); }), "** unimplemented instruction 88, 401**\n");
    EXPECT_EQ(machine.cpu.clk, 2);
    EXPECT_EQ(machine.cpu.pc, 0x401);
    EXPECT_EQ(capture_stdout([] { exec(machine); }), "");
    EXPECT_EQ(machine.cpu.lastpc, 0x401);
    EXPECT_EQ(machine.cpu.intRAM[0x30], 1);
    EXPECT_EQ(machine.cpu.pc, 0x402);
}

TEST_F(CpuFrameTest, ReportShowsOpcodeWithoutLeadingZeros) {
    load_program({0x02}, 0x10);  // OUTL BUS,A
    machine.cpu.pc = 0x10;
    EXPECT_EQ(capture_stdout([] { exec(machine); }), "** unimplemented instruction 2, 11**\n");
}

// 0xC00 is still inside program space; 0xC01 trips the guard, which names
// the previous instruction's address, requests the stop and the debugger,
// and lets the instruction run. It repeats while pc stays above 0xC00.
TEST_F(CpuFrameTest, RunawayGuard) {
    struct Case {
        const char* why;
        uint8_t target_low;  // JMP from 0x8F0 in bank 1 lands at 0xC00 | this
        const char* report;
        uint8_t flags;
    };
    constexpr Case CASES[] = {
        {"0xC00 passes", 0x00, "", 0},
        {"0xC01 stops", 0x01, "8f0 \n", 1},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        load_program({0x17, 0x17}, 0xC00 | c.target_low);  // INC A ; INC A
        machine.cpu.A11 = machine.cpu.A11ff = 0x800;
        machine.cpu.acc = 0;
        run_at(0x8F0, {0x84, c.target_low});  // JMP 0x400 | low, with bank 1 selected
        ASSERT_EQ(machine.cpu.pc, 0xC00 | c.target_low);
        EXPECT_EQ(capture_stdout([] { exec(machine); }), c.report);
        EXPECT_EQ(machine.key_debug, c.flags);
        EXPECT_EQ(machine.key_done, c.flags);
        EXPECT_EQ(machine.cpu.acc, 1) << "the instruction at the guard address still executes";
        EXPECT_EQ(machine.cpu.lastpc, 0xC00 | c.target_low);
    }
    // Still above 0xC00: the next instruction reports again, naming 0xc01.
    EXPECT_EQ(capture_stdout([] { exec(machine); }), "c01 \n");
    EXPECT_EQ(machine.cpu.acc, 2);
}

// The line on standard error that says what happened comes once per stop:
// for the entry from inside the program space, not for the instructions
// stepped after it while pc stays past the end; again for a new entry, and
// once after a new run is started from past the end.
TEST_F(CpuFrameTest, RunawayLineOncePerStop) {
    // Bank 1: 0x8F0 JMP 0xC01; 0xC01 NOP; 0xC02 NOP; 0xC03 JMP 0x8F0.
    load_program({0x84, 0x01}, 0x8F0);
    load_program({0x00, 0x00, 0x04, 0xF0}, 0xC01);
    machine.cpu.A11 = machine.cpu.A11ff = 0x800;
    machine.cpu.pc = 0x8F0;
    struct Step {
        const char* why;
        bool rearm;        // a new run starts before the instruction
        const char* line;  // on standard error after it, or ""
    };
    const Step STEPS[] = {
        {"the jump out: inside still", false, ""},
        {"the entry", false, "Stopped: the program counter reached c01, past the cartridge's end (last instruction at 8f0)\n"},
        {"a step past the end", false, ""},
        {"the jump back in from past the end", false, ""},
        {"the jump out again", false, ""},
        {"a new entry", false, "Stopped: the program counter reached c01, past the cartridge's end (last instruction at 8f0)\n"},
        {"a new run from past the end", true, "Stopped: the program counter reached c02, past the cartridge's end (last instruction at c01)\n"},
        {"a step in that run", false, ""},
    };
    for (const Step& s : STEPS) {
        SCOPED_TRACE(s.why);
        if (s.rearm) rearm_runaway_note(machine);
        capture_stdout([] { exec(machine); });
        testing::internal::CaptureStderr();
        const bool reported = report_runaway(machine);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), s.line);
        EXPECT_EQ(reported, *s.line != '\0');
    }
    EXPECT_EQ(machine.cpu.pc, 0x8F0);  // the second jump back in
}

// Stepping can carry pc past the 5120-byte image: the last byte is still
// read, beyond it fetches read 0 (NOP), and pc keeps counting and wraps at
// 16 bits.
TEST_F(CpuFrameTest, FetchBeyondTheImageReadsNop) {
    load_program({0x17, 0x17}, 0);    // INC A at the image start: not what pc 0x1400 reads
    machine.rom.rom1[ROM_IMAGE_SIZE - 1] = 0x23;  // MOV A,#data; its operand lies past the end
    machine.cpu.acc = 0x55;
    machine.cpu.pc = ROM_IMAGE_SIZE - 1;
    capture_stdout([] { exec(machine); });
    EXPECT_EQ(machine.cpu.acc, 0x00) << "operand fetched past the end reads 0";
    EXPECT_EQ(machine.cpu.pc, ROM_IMAGE_SIZE + 1);

    machine.cpu.acc = 0x55;
    capture_stdout([] { exec(machine); });
    EXPECT_EQ(machine.cpu.clk, 1) << "a NOP";
    EXPECT_EQ(machine.cpu.acc, 0x55);

    machine.cpu.pc = 0xFFFF;
    capture_stdout([] { exec(machine); });
    EXPECT_EQ(machine.cpu.pc, 0x0000);
    EXPECT_EQ(machine.cpu.clk, 1);
}

// The opcode, and every operand, is fetched through the image that `rom`
// points to at that moment: a port-1 write that switches banks takes effect
// at the very next fetch. The ORL's own operand still comes from the old bank.
TEST_F(CpuFrameTest, FetchFollowsTheBankSwitch) {
    load_program({0x89, 0x01, 0x17}, 0x400);  // ORL P1,#01 ; INC A
    machine.rom.rom2[0x401] = 0x02;                       // would give p1 = 0xFE | 0x02
    machine.rom.rom2[0x402] = 0x07;                       // DEC A in the other bank
    machine.rom.bank = 2;
    machine.rom.rom = machine.rom.rom1;
    machine.cpu.p1 = 0xFE;
    machine.cpu.acc = 0x10;
    machine.cpu.pc = 0x400;
    step(2);
    EXPECT_EQ(machine.cpu.p1, 0xFF);
    EXPECT_EQ(machine.rom.rom, machine.rom.rom2);
    EXPECT_EQ(machine.cpu.acc, 0x0F) << "the byte after the bank switch came from the new image";
}

TEST_F(CpuFrameTest, ResetKeepsAccF1TimerAndRam) {
    machine.cpu.acc = 0x33;
    machine.cpu.f1 = 1;
    machine.cpu.t_flag = 1;
    machine.cpu.timer = 0x5A;
    machine.cpu.psw = 0x44;
    machine.cpu.intRAM[40] = 0x7E;
    machine.cpu.pc = 0x345;
    machine.cpu.sp = 20;
    machine.cpu.cy = 1;
    machine.cpu.ac = 0x40;
    machine.cpu.f0 = 0x20;
    machine.cpu.bs = 0x10;
    machine.cpu.reg_pnt = 24;
    machine.cpu.A11 = machine.cpu.A11ff = 0x800;
    machine.cpu.irq_ex = 2;
    machine.cpu.xirq_en = machine.cpu.tirq_en = 1;
    machine.cpu.timer_on = machine.cpu.count_on = 1;
    machine.cpu.p1 = 0x00;
    machine.cpu.p2 = 0x00;
    machine.rom.bank = 3;  // an 8 KB cartridge: a port-1 write of 0xFF would pick rom4
    machine.rom.rom = machine.rom.rom3;

    init_cpu(machine);

    EXPECT_EQ(machine.cpu.pc, 0);
    EXPECT_EQ(machine.cpu.sp, 8);
    EXPECT_EQ(machine.cpu.bs, 0);
    EXPECT_EQ(machine.cpu.reg_pnt, 0);
    EXPECT_EQ(machine.cpu.cy, 0);
    EXPECT_EQ(machine.cpu.ac, 0);
    EXPECT_EQ(machine.cpu.f0, 0);
    EXPECT_EQ(machine.cpu.A11, 0);
    EXPECT_EQ(machine.cpu.A11ff, 0);
    EXPECT_EQ(machine.cpu.irq_ex, 0);
    EXPECT_EQ(machine.cpu.xirq_en, 0);
    EXPECT_EQ(machine.cpu.tirq_en, 0);
    EXPECT_EQ(machine.cpu.timer_on, 0);
    EXPECT_EQ(machine.cpu.count_on, 0);
    EXPECT_EQ(machine.cpu.t0, 0);
    EXPECT_EQ(machine.cpu.p1, 0xFF);
    EXPECT_EQ(machine.cpu.p2, 0xFF);
    EXPECT_EQ(machine.rom.rom, machine.rom.rom3) << "the reset stores p1 without switching banks";
    EXPECT_EQ(machine.cpu.acc, 0x33);
    EXPECT_EQ(machine.cpu.f1, 1);
    EXPECT_EQ(machine.cpu.t_flag, 1);
    EXPECT_EQ(machine.cpu.timer, 0x5A);
    EXPECT_EQ(machine.cpu.psw, 0x44);
    EXPECT_EQ(machine.cpu.intRAM[40], 0x7E);
    make_psw(machine);
    EXPECT_EQ(machine.cpu.psw, 0x08) << "bit 3 set, depth 0";
}

using CpuPswTest = CpuTest;

TEST_F(CpuPswTest, MovAPswAssemblesFlagsAndDepth) {
    struct Case {
        const char* why;
        uint8_t cy, ac, f0, f1, bank1, sp, psw;
    };
    constexpr Case CASES[] = {
        {"reset state", 0, 0, 0, 0, 0, 8, 0x08},
        {"carry, bank 1, one entry", 1, 0, 0, 0, 1, 10, 0x99},
        {"AC and F0, F1 not in the PSW", 0, 0x40, 0x20, 1, 0, 8, 0x68},
        {"all flags, seven entries", 1, 0x40, 0x20, 0, 1, 22, 0xFF},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        machine.cpu.cy = c.cy;
        machine.cpu.ac = c.ac;
        machine.cpu.f0 = c.f0;
        machine.cpu.f1 = c.f1;
        machine.cpu.sp = c.sp;
        load_program({c.bank1 ? uint8_t{0xD5} : uint8_t{0x00}, 0xC7}, 0);  // SEL RB1 or NOP ; MOV A,PSW
        machine.cpu.pc = 0;
        step(2);
        EXPECT_EQ(machine.cpu.acc, c.psw);
        EXPECT_EQ(machine.cpu.psw, c.psw);
    }
}

TEST_F(CpuPswTest, MovPswASplitsFlagsBankAndDepth) {
    struct Case {
        uint8_t a;
        uint8_t cy, ac, f0, bs, reg_pnt, sp, read_back;
    };
    constexpr Case CASES[] = {
        {0xFF, 1, 0x40, 0x20, 0x10, 24, 22, 0xFF},
        {0x00, 0, 0, 0, 0, 0, 8, 0x08},
        {0x53, 0, 0x40, 0, 0x10, 24, 14, 0x5B},  // bit 3 reads back as 1
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << "A = 0x" << std::hex << int(c.a));
        reset_machine();
        machine.cpu.cy = 1 - c.cy;  // start from the opposite flags
        machine.cpu.ac = c.ac ^ 0x40;
        machine.cpu.f0 = c.f0 ^ 0x20;
        machine.cpu.f1 = 1;
        machine.cpu.A11 = machine.cpu.A11ff = 0x800;
        machine.cpu.sp = 16;
        machine.cpu.acc = c.a;
        run_at(0x100, {0xD7});  // MOV PSW,A
        EXPECT_EQ(machine.cpu.cy, c.cy);
        EXPECT_EQ(machine.cpu.ac, c.ac);
        EXPECT_EQ(machine.cpu.f0, c.f0);
        EXPECT_EQ(machine.cpu.bs, c.bs);
        EXPECT_EQ(machine.cpu.reg_pnt, c.reg_pnt);
        EXPECT_EQ(machine.cpu.sp, c.sp);
        EXPECT_EQ(machine.cpu.f1, 1) << "F1 is not in the PSW";
        EXPECT_EQ(machine.cpu.A11, 0x800) << "the memory bank is not in the PSW";
        machine.cpu.acc = 0;
        run_at(0x100, {0xC7});  // MOV A,PSW
        EXPECT_EQ(machine.cpu.acc, c.read_back);
    }
}

using CpuStackTest = CpuTest;

// Nine nested calls from an empty stack: the ninth entry overwrites the
// first, in bytes 8 and 9, and sp wraps to 10.
TEST_F(CpuStackTest, NinthCallOverwritesTheOldest) {
    // 0x000: CALL 0x002 ; 0x002: CALL 0x004 ; ... ; 0x010: CALL 0x012
    std::vector<uint8_t> chain;
    for (int i = 0; i < 9; i++) {
        chain.push_back(0x14);
        chain.push_back(static_cast<uint8_t>(2 * i + 2));
    }
    machine.cpu.cy = 1;  // saved in the high byte of every entry
    run_at(0, chain, 9);
    EXPECT_EQ(machine.cpu.pc, 0x12);
    EXPECT_EQ(machine.cpu.sp, 10);
    EXPECT_EQ(machine.cpu.intRAM[8], 0x12) << "ninth call returns to 0x012";
    EXPECT_EQ(machine.cpu.intRAM[9], 0x80);
    EXPECT_EQ(machine.cpu.intRAM[10], 0x04) << "second entry survives";
    EXPECT_EQ(machine.cpu.intRAM[22], 0x10) << "eighth entry";
    EXPECT_EQ(machine.cpu.intRAM[23], 0x80);
}

// A return from an empty stack reads the newest slot: byte 23 as the high
// byte, 22 as the low byte.
TEST_F(CpuStackTest, ReturnFromEmptyStackReadsTheTopSlot) {
    machine.cpu.intRAM[22] = 0x45;
    machine.cpu.intRAM[23] = 0xF3;  // flags in the top nibble are ignored by RET
    run_at(0x100, {0x83});  // RET
    EXPECT_EQ(machine.cpu.pc, 0x345);
    EXPECT_EQ(machine.cpu.sp, 22);
    EXPECT_EQ(machine.cpu.cy, 0);
}

// A CALL's entry holds bits 11-8 of the return address and the PSW's top
// nibble; it does not hold bit 3 or the depth.
TEST_F(CpuStackTest, CallAtPageEndSavesNextPage) {
    machine.cpu.cy = 1;
    machine.cpu.bs = 0x10;
    machine.cpu.reg_pnt = 24;
    run_at(0x1FE, {0x54, 0x80});  // CALL 0x280
    EXPECT_EQ(machine.cpu.pc, 0x280);
    EXPECT_EQ(machine.cpu.intRAM[8], 0x00);
    EXPECT_EQ(machine.cpu.intRAM[9], 0x92);
    EXPECT_EQ(machine.cpu.sp, 10);
}

using CpuInterruptTest = CpuTest;

namespace {

struct IrqKind {
    const char* name;
    void (*request)(Machine&);
    uint8_t* enable;
    uint16_t vector;
    uint8_t in_service;
};
const IrqKind IRQ_KINDS[] = {
    {"external", ext_IRQ, &machine.cpu.xirq_en, EXT_IRQ_VECTOR, 1},
    {"timer", tim_IRQ, &machine.cpu.tirq_en, TIM_IRQ_VECTOR, 2},
};

}  // namespace

// Code at 0x8A3 in bank 1 with carry and register bank 1: the entry saves
// 0xA3, 0x98, runs the routine in memory bank 0 with register bank 1 still
// selected, and its RETR returns to 0x8A3 in bank 1.
TEST_F(CpuInterruptTest, EntryAndRetrRestoreTheBank) {
    for (const IrqKind& k : IRQ_KINDS) {
        SCOPED_TRACE(k.name);
        reset_machine();
        load_program({0x93}, k.vector);  // RETR
        machine.cpu.pc = 0x8A3;
        machine.cpu.A11 = machine.cpu.A11ff = 0x800;
        machine.cpu.cy = 1;
        machine.cpu.bs = 0x10;
        machine.cpu.reg_pnt = 24;
        *k.enable = 1;
        machine.cpu.clk = 1;
        k.request(machine);
        EXPECT_EQ(machine.cpu.irq_ex, k.in_service);
        EXPECT_EQ(machine.cpu.clk, 3) << "entry adds two cycles";
        EXPECT_EQ(machine.cpu.pc, k.vector);
        EXPECT_EQ(machine.cpu.intRAM[8], 0xA3);
        EXPECT_EQ(machine.cpu.intRAM[9], 0x98);
        EXPECT_EQ(machine.cpu.sp, 10);
        EXPECT_EQ(machine.cpu.A11, 0);
        EXPECT_EQ(machine.cpu.A11ff, 0x800);
        EXPECT_EQ(machine.cpu.reg_pnt, 24) << "entry does not switch register banks";
        EXPECT_EQ(machine.cpu.cy, 1) << "entry does not touch the flags";
        EXPECT_EQ(*k.enable, 1) << "entry does not touch the enable";

        machine.cpu.cy = 0;
        machine.cpu.bs = 0;
        machine.cpu.reg_pnt = 0;
        step();
        EXPECT_EQ(machine.cpu.pc, 0x8A3);
        EXPECT_EQ(machine.cpu.A11, 0x800);
        EXPECT_EQ(machine.cpu.irq_ex, 0);
        EXPECT_EQ(machine.cpu.cy, 1);
        EXPECT_EQ(machine.cpu.reg_pnt, 24);
        EXPECT_EQ(machine.cpu.sp, 8);
    }
}

// Requests are never latched: disabled, or while either interrupt is in
// service, they are lost and change nothing.
TEST_F(CpuInterruptTest, DroppedRequestsChangeNothing) {
    struct Case {
        const char* why;
        uint8_t enabled, in_service;
    };
    constexpr Case CASES[] = {
        {"disabled", 0, 0},
        {"external in service", 1, 1},
        {"timer in service", 1, 2},
    };
    for (const IrqKind& k : IRQ_KINDS) {
        for (const Case& c : CASES) {
            SCOPED_TRACE(testing::Message() << k.name << ", " << c.why);
            reset_machine();
            *k.enable = c.enabled;
            machine.cpu.irq_ex = c.in_service;
            machine.cpu.pc = 0x123;
            machine.cpu.clk = 1;
            k.request(machine);
            EXPECT_EQ(machine.cpu.pc, 0x123);
            EXPECT_EQ(machine.cpu.sp, 8);
            EXPECT_EQ(machine.cpu.clk, 1);
            EXPECT_EQ(machine.cpu.irq_ex, c.in_service);
            EXPECT_EQ(machine.cpu.intRAM[8], 0);
        }
    }
}

// A timer request that arrives while the external interrupt is in service
// does not come back after the RETR; the next request is taken.
TEST_F(CpuInterruptTest, TimerRequestDuringExternalServiceIsLost) {
    load_program({0x93}, EXT_IRQ_VECTOR);  // RETR
    load_program({0x00}, 0x123);           // NOP
    machine.cpu.xirq_en = machine.cpu.tirq_en = 1;
    machine.cpu.pc = 0x123;
    ext_IRQ(machine);
    tim_IRQ(machine);
    EXPECT_EQ(machine.cpu.pc, EXT_IRQ_VECTOR);
    step();  // RETR
    EXPECT_EQ(machine.cpu.pc, 0x123);
    step();  // NOP
    EXPECT_EQ(machine.cpu.pc, 0x124);
    EXPECT_EQ(machine.cpu.irq_ex, 0);
    tim_IRQ(machine);
    EXPECT_EQ(machine.cpu.pc, TIM_IRQ_VECTOR);
    EXPECT_EQ(machine.cpu.irq_ex, 2);
}

// A service routine left with RET keeps both interrupts blocked until some
// RETR runs.
TEST_F(CpuInterruptTest, RetInServiceKeepsInterruptsBlocked) {
    load_program({0x83}, EXT_IRQ_VECTOR);  // RET
    load_program({0x93}, 0x123);           // RETR, outside any routine
    machine.cpu.xirq_en = machine.cpu.tirq_en = 1;
    machine.cpu.pc = 0x123;
    ext_IRQ(machine);
    step();  // RET
    EXPECT_EQ(machine.cpu.pc, 0x123);
    EXPECT_EQ(machine.cpu.irq_ex, 1);
    ext_IRQ(machine);
    tim_IRQ(machine);
    EXPECT_EQ(machine.cpu.pc, 0x123) << "both requests dropped";
    machine.cpu.sp = 10;  // the RETR reuses the entry the RET took
    step();  // RETR
    EXPECT_EQ(machine.cpu.irq_ex, 0);
    tim_IRQ(machine);
    EXPECT_EQ(machine.cpu.pc, TIM_IRQ_VECTOR);
}

// Enable and disable act only on later requests; a request dropped while
// disabled does not appear when enabled.
TEST_F(CpuInterruptTest, EnableDoesNotReviveADroppedRequest) {
    load_program({0x05, 0x00, 0x15}, 0x100);  // EN I ; NOP ; DIS I
    machine.cpu.pc = 0x100;
    ext_IRQ(machine);  // dropped: disabled
    step(2);
    EXPECT_EQ(machine.cpu.xirq_en, 1);
    EXPECT_EQ(machine.cpu.pc, 0x102);
    EXPECT_EQ(machine.cpu.irq_ex, 0);
    step();
    EXPECT_EQ(machine.cpu.xirq_en, 0);
}
