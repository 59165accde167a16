// Control flow, memory banks, conditional jumps, ports, timer and flag
// instructions, and short programs run through exec.
#include "keyboard.h"
#include "test_cpu_fixture.h"

using CpuFlowTest = CpuTest;

// JMP takes bit 11 from A11, whatever bank the JMP itself sits in; SEL MB1
// inside a service routine only sets the flip-flop.
TEST_F(CpuFlowTest, JmpAndMemoryBank) {
    struct Case {
        const char* why;
        uint16_t at;
        std::vector<uint8_t> bytes;
        int steps;
        uint16_t a11;
        uint8_t in_service;
        uint16_t pc, a11_out, a11ff_out;
    };
    const Case CASES[] = {
        {"bank 1 selected", 0x300, {0xE4, 0x12}, 1, 0x800, 0, 0xF12, 0x800, 0x800},
        {"SEL MB0 in bank 1 code lands in bank 0", 0x900, {0xE5, 0xE4, 0x12}, 2, 0x800, 0, 0x712, 0, 0},
        {"SEL MB1 outside service", 0x100, {0xF5, 0x04, 0x00}, 2, 0, 0, 0x800, 0x800, 0x800},
        {"SEL MB1 inside service waits for RETR", 0x100, {0xF5, 0x04, 0x00}, 2, 0, 1, 0x000, 0, 0x800},
        {"SEL MB0 inside service clears both", 0x100, {0xE5, 0x24, 0x56}, 2, 0x800, 2, 0x156, 0, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        machine.cpu.A11 = machine.cpu.A11ff = c.a11;
        machine.cpu.irq_ex = c.in_service;
        if (c.in_service) machine.cpu.A11 = 0;  // an entry clears A11 and keeps the bank in A11ff
        run_at(c.at, c.bytes, c.steps);
        EXPECT_EQ(machine.cpu.pc, c.pc);
        EXPECT_EQ(machine.cpu.A11, c.a11_out);
        EXPECT_EQ(machine.cpu.A11ff, c.a11ff_out);
    }
}

// SEL MB1 inside an interrupt routine takes effect at its RETR.
TEST_F(CpuFlowTest, SelMb1InServiceAppliesAfterRetr) {
    load_program({0xF5, 0x93}, EXT_IRQ_VECTOR);  // SEL MB1 ; RETR
    load_program({0x04, 0x40}, 0x200);            // JMP 0x040
    machine.cpu.xirq_en = 1;
    machine.cpu.pc = 0x200;
    ext_IRQ(machine);
    step();
    EXPECT_EQ(machine.cpu.A11, 0);
    EXPECT_EQ(machine.cpu.A11ff, 0x800);
    step();
    EXPECT_EQ(machine.cpu.pc, 0x200);
    EXPECT_EQ(machine.cpu.A11, 0x800);
    step();
    EXPECT_EQ(machine.cpu.pc, 0x840);
}

// CALL takes bit 11 from A11; the return address keeps the caller's bank,
// so RET goes back to bank 1 after the callee selected bank 0.
TEST_F(CpuFlowTest, CallAndRetAcrossBanks) {
    load_program({0x34, 0x10}, 0x9FE);  // CALL 0x110 | A11
    load_program({0xE5, 0x83}, 0x910);  // SEL MB0 ; RET
    machine.cpu.A11 = machine.cpu.A11ff = 0x800;
    machine.cpu.pc = 0x9FE;
    EXPECT_EQ(step(), 2);
    EXPECT_EQ(machine.cpu.pc, 0x910);
    EXPECT_EQ(machine.cpu.intRAM[8], 0x00);
    EXPECT_EQ(machine.cpu.intRAM[9], 0x0A) << "return address 0xA00";
    step(2);
    EXPECT_EQ(machine.cpu.pc, 0xA00);
    EXPECT_EQ(machine.cpu.A11, 0);
    EXPECT_EQ(machine.cpu.sp, 8);
}

// RETR brings back the caller's C, AC, F0 and register bank from the stack
// entry; F1 is not in it.
TEST_F(CpuFlowTest, RetrRestoresFlagsAndBankButNotF1) {
    // 0x100: SEL RB1 ; CPL C ; CPL F0 ; CALL 0x200
    load_program({0xD5, 0xA7, 0x95, 0x54, 0x00}, 0x100);
    // 0x200: SEL RB0 ; CLR C ; CLR F0 ; CPL F1 ; MOV A,#0x0F ; ADD A,#1 ; RETR
    load_program({0xC5, 0x97, 0x85, 0xB5, 0x23, 0x0F, 0x03, 0x01, 0x93}, 0x200);
    machine.cpu.pc = 0x100;
    EXPECT_EQ(run_until(0x105), 1 + 1 + 1 + 2 + 1 + 1 + 1 + 1 + 2 + 2 + 2);
    EXPECT_EQ(machine.cpu.reg_pnt, 24);
    EXPECT_EQ(machine.cpu.bs, 0x10);
    EXPECT_EQ(machine.cpu.cy, 1);
    EXPECT_EQ(machine.cpu.f0, 0x20);
    EXPECT_EQ(machine.cpu.ac, 0) << "the caller's AC was clear";
    EXPECT_EQ(machine.cpu.f1, 1) << "F1 keeps the callee's value";
    EXPECT_EQ(machine.cpu.sp, 8);
}

// Conditional jumps take the page of the address after the instruction: at
// 0x3FE a taken jump goes to page 0x400. Each condition both ways.
TEST_F(CpuFlowTest, ConditionalJumpsAtPageEnd) {
    struct Case {
        const char* name;
        uint8_t op;
        void (*make)(bool);  // sets up the condition true or false
    };
    const Case CASES[] = {
        {"JB0", 0x12, [](bool t) { machine.cpu.acc = t ? 0x01 : 0xFE; }},
        {"JB1", 0x32, [](bool t) { machine.cpu.acc = t ? 0x02 : 0xFD; }},
        {"JB2", 0x52, [](bool t) { machine.cpu.acc = t ? 0x04 : 0xFB; }},
        {"JB3", 0x72, [](bool t) { machine.cpu.acc = t ? 0x08 : 0xF7; }},
        {"JB4", 0x92, [](bool t) { machine.cpu.acc = t ? 0x10 : 0xEF; }},
        {"JB5", 0xB2, [](bool t) { machine.cpu.acc = t ? 0x20 : 0xDF; }},
        {"JB6", 0xD2, [](bool t) { machine.cpu.acc = t ? 0x40 : 0xBF; }},
        {"JB7", 0xF2, [](bool t) { machine.cpu.acc = t ? 0x80 : 0x7F; }},
        {"JTF", 0x16, [](bool t) { machine.cpu.t_flag = t; }},
        {"JNT0", 0x26, [](bool t) { machine.cpu.t0 = !t; }},
        {"JT0", 0x36, [](bool t) { machine.cpu.t0 = t; }},
        {"JNT1", 0x46, [](bool t) { machine.bus.h_clk = t ? 16 : 17; }},  // T1 is high for h_clk 17..20
        {"JT1", 0x56, [](bool t) { machine.bus.h_clk = t ? 20 : 0; }},
        {"JF1", 0x76, [](bool t) { machine.cpu.f1 = t; }},
        {"JF0", 0xB6, [](bool t) { machine.cpu.f0 = t ? 0x20 : 0; }},
        {"JNZ", 0x96, [](bool t) { machine.cpu.acc = t ? 0x80 : 0; }},
        {"JZ", 0xC6, [](bool t) { machine.cpu.acc = t ? 0 : 0x01; }},
        {"JNC", 0xE6, [](bool t) { machine.cpu.cy = !t; }},
        {"JC", 0xF6, [](bool t) { machine.cpu.cy = t; }},
        {"DJNZ R4", 0xEC, [](bool t) { R(4) = t ? 0 : 1; }},  // 0 wraps to 0xFF: jumps
    };
    for (const Case& c : CASES) {
        for (bool taken : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (taken ? " taken" : " not taken"));
            reset_machine();
            c.make(taken);
            run_at(0x3FE, {c.op, 0x55});
            EXPECT_EQ(machine.cpu.pc, taken ? 0x455 : 0x400);
            EXPECT_EQ(machine.cpu.clk, 2);
        }
    }
}

TEST_F(CpuFlowTest, JtfClearsTheFlag) {
    load_program({0x16, 0x10}, 0x100);  // JTF 0x110
    load_program({0x16, 0x30}, 0x110);  // JTF 0x130
    machine.cpu.t_flag = 1;
    machine.cpu.pc = 0x100;
    step();
    EXPECT_EQ(machine.cpu.pc, 0x110);
    EXPECT_EQ(machine.cpu.t_flag, 0);
    step();
    EXPECT_EQ(machine.cpu.pc, 0x112) << "second JTF falls through";
}

TEST_F(CpuFlowTest, DjnzCountsDownBeforeTesting) {
    struct Case {
        uint8_t r_in, r_out;
        uint16_t pc;
    };
    constexpr Case CASES[] = {{1, 0, 0x102}, {0, 0xFF, 0x120}, {2, 1, 0x120}};
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << "R7 = " << int(c.r_in));
        reset_machine();
        R(7) = c.r_in;
        run_at(0x100, {0xEF, 0x20});  // DJNZ R7,0x120
        EXPECT_EQ(R(7), c.r_out);
        EXPECT_EQ(machine.cpu.pc, c.pc);
    }
}

// JMPP reads its table in the page of the byte after the opcode and jumps
// within that page.
TEST_F(CpuFlowTest, JmppAtPageEnd) {
    load_program({0xB3}, 0x2FF);
    machine.rom.rom1[0x303] = 0x42;
    machine.rom.rom1[0x203] = 0x99;  // the opcode's own page: must not be read
    machine.cpu.acc = 3;
    machine.cpu.pc = 0x2FF;
    step();
    EXPECT_EQ(machine.cpu.pc, 0x342);
}

// Simple state-setting instructions, run from the reset state.
TEST_F(CpuFlowTest, FlagTimerAndPortInstructions) {
    struct Expect {
        uint8_t* field;
        uint8_t value;
    };
    struct Case {
        const char* why;
        std::vector<uint8_t> bytes;
        std::vector<Expect> expect;
    };
    const Case CASES[] = {
        {"CPL C", {0xA7}, {{&machine.cpu.cy, 1}}},
        {"CPL C twice", {0xA7, 0xA7}, {{&machine.cpu.cy, 0}}},
        {"CLR C", {0xA7, 0x97}, {{&machine.cpu.cy, 0}}},
        {"CPL F0 stores the PSW bit", {0x95}, {{&machine.cpu.f0, 0x20}}},
        {"CPL F0 twice", {0x95, 0x95}, {{&machine.cpu.f0, 0}}},
        {"CLR F0", {0x95, 0x85}, {{&machine.cpu.f0, 0}}},
        {"CPL F1", {0xB5}, {{&machine.cpu.f1, 1}}},
        {"CLR F1", {0xB5, 0xA5}, {{&machine.cpu.f1, 0}}},
        {"SEL RB1", {0xD5}, {{&machine.cpu.reg_pnt, 24}, {&machine.cpu.bs, 0x10}}},
        {"SEL RB0", {0xD5, 0xC5}, {{&machine.cpu.reg_pnt, 0}, {&machine.cpu.bs, 0}}},
        {"STRT T then STRT CNT: both run", {0x55, 0x45}, {{&machine.cpu.timer_on, 1}, {&machine.cpu.count_on, 1}}},
        {"STRT CNT alone", {0x45}, {{&machine.cpu.timer_on, 0}, {&machine.cpu.count_on, 1}}},
        {"STOP TCNT stops both", {0x55, 0x45, 0x65}, {{&machine.cpu.timer_on, 0}, {&machine.cpu.count_on, 0}}},
        {"MOV T,A", {0x23, 0x9C, 0x62}, {{&machine.cpu.timer, 0x9C}}},
        {"MOV A,T", {0x23, 0x9C, 0x62, 0x27, 0x42}, {{&machine.cpu.acc, 0x9C}}},
        {"EN I", {0x05}, {{&machine.cpu.xirq_en, 1}, {&machine.cpu.tirq_en, 0}}},
        {"DIS I", {0x05, 0x15}, {{&machine.cpu.xirq_en, 0}}},
        {"EN TCNTI", {0x25}, {{&machine.cpu.tirq_en, 1}, {&machine.cpu.xirq_en, 0}}},
        {"DIS TCNTI", {0x25, 0x35}, {{&machine.cpu.tirq_en, 0}}},
        {"OUTL P2,A", {0x23, 0x5A, 0x3A}, {{&machine.cpu.p2, 0x5A}}},
        {"ANL P2 then ORL P2", {0x9A, 0x3C, 0x8A, 0x81}, {{&machine.cpu.p2, 0xBD}}},
        {"IN A,P1 reads the latch", {0x09}, {{&machine.cpu.acc, 0xFF}}},
        {"ANL P1 then ORL P1", {0x99, 0xA7, 0x89, 0x10}, {{&machine.cpu.p1, 0xB7}}},
        {"OUTL P1,A then IN A,P1", {0x23, 0x6B, 0x39, 0x27, 0x09}, {{&machine.cpu.p1, 0x6B}, {&machine.cpu.acc, 0x6B}}},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        load_program(c.bytes, 0x100);
        machine.cpu.pc = 0x100;
        ASSERT_GE(run_until(static_cast<uint16_t>(0x100 + c.bytes.size()), 10), 0);
        for (const Expect& e : c.expect) EXPECT_EQ(*e.field, e.value);
    }
}

// A is loaded from what the port and bus readers return.
TEST_F(CpuFlowTest, PortAndBusReadsLoadA) {
    // Keyboard scan off (p1 bit 2): port 2 reads its latch with bits 4-7 high.
    machine.cpu.p2 = 0x05;
    machine.cpu.acc = 0;
    run_at(0x100, {0x0A});  // IN A,P2
    EXPECT_EQ(machine.cpu.acc, 0xF5);

    // VDC and RAM deselected: the bus carries the controller, here forced.
    machine.input.stick1 = 0xE5;
    machine.cpu.acc = 0;
    run_at(0x100, {0x08});  // INS A,BUS
    EXPECT_EQ(machine.cpu.acc, 0xE5);
}

// Short programs run through [] { exec(machine); }, checked by their final state and the
// cycles they took.
TEST_F(CpuFlowTest, ProgramSumsWithACountedLoop) {
    // 0x000  MOV R2,#10     BA 0A
    // 0x002  CLR A          27
    // 0x003  ADD A,R2       6A      ; loop
    // 0x004  DJNZ R2,0x003  EA 03
    // 0x006  MOV R0,#0x30   B8 30
    // 0x008  MOV @R0,A      A0
    // 0x009  JMP 0x009      04 09
    load_program({0xBA, 0x0A, 0x27, 0x6A, 0xEA, 0x03, 0xB8, 0x30, 0xA0, 0x04, 0x09});
    machine.cpu.pc = 0;
    EXPECT_EQ(run_until(0x009), 2 + 1 + 10 * (1 + 2) + 2 + 1);
    EXPECT_EQ(machine.cpu.acc, 55);
    EXPECT_EQ(machine.cpu.intRAM[0x30], 55);
    EXPECT_EQ(R(2), 0);
}

TEST_F(CpuFlowTest, ProgramCountsInDecimalThroughCalls) {
    // 0x000  MOV A,#0x97    23 97
    // 0x002  MOV R5,#4      BD 04
    // 0x004  CALL 0x100     34 00   ; loop
    // 0x006  DJNZ R5,0x004  ED 04
    // 0x008  JMP 0x008      04 08
    // 0x100  ADD A,#1       03 01   ; decimal increment
    // 0x102  DA A           57
    // 0x103  JNC 0x107      E6 07
    // 0x105  INC R6         1E      ; hundreds
    // 0x106  NOP            00
    // 0x107  RET            83
    load_program({0x23, 0x97, 0xBD, 0x04, 0x34, 0x00, 0xED, 0x04, 0x04, 0x08});
    load_program({0x03, 0x01, 0x57, 0xE6, 0x07, 0x1E, 0x00, 0x83}, 0x100);
    machine.cpu.pc = 0;
    const int32_t sub_no_carry = 2 + 1 + 2 + 2;
    const int32_t sub_carry = 2 + 1 + 2 + 1 + 1 + 2;
    EXPECT_EQ(run_until(0x008), 2 + 2 + 4 * (2 + 2) + 3 * sub_no_carry + sub_carry);
    EXPECT_EQ(machine.cpu.acc, 0x01) << "0x97 + 4 in decimal is 101";
    EXPECT_EQ(R(6), 1);
    EXPECT_EQ(machine.cpu.sp, 8);
}

TEST_F(CpuFlowTest, ProgramCopiesATableWithMovp) {
    // 0x200  MOV R0,#0x20   B8 20
    // 0x202  MOV R2,#0      BA 00
    // 0x204  MOV A,R2       FA      ; loop
    // 0x205  ADD A,#0x80    03 80
    // 0x207  MOVP A,@A      A3
    // 0x208  MOV @R0,A      A0
    // 0x209  INC R0         18
    // 0x20A  INC R2         1A
    // 0x20B  MOV A,R2       FA
    // 0x20C  XRL A,#4       D3 04
    // 0x20E  JNZ 0x204      96 04
    // 0x210  JMP 0x210      44 10
    // 0x280  table          DE AD BE EF
    load_program({0xB8, 0x20, 0xBA, 0x00, 0xFA, 0x03, 0x80, 0xA3, 0xA0, 0x18, 0x1A, 0xFA, 0xD3, 0x04,
                  0x96, 0x04, 0x44, 0x10},
                 0x200);
    load_program({0xDE, 0xAD, 0xBE, 0xEF}, 0x280);
    machine.cpu.pc = 0x200;
    EXPECT_EQ(run_until(0x210), 2 + 2 + 4 * (1 + 2 + 2 + 1 + 1 + 1 + 1 + 2 + 2));
    EXPECT_EQ(machine.cpu.intRAM[0x20], 0xDE);
    EXPECT_EQ(machine.cpu.intRAM[0x21], 0xAD);
    EXPECT_EQ(machine.cpu.intRAM[0x22], 0xBE);
    EXPECT_EQ(machine.cpu.intRAM[0x23], 0xEF);
    EXPECT_EQ(R(0), 0x24);
}
