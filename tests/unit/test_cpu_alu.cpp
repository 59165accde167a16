// Data movement, arithmetic and logic instructions: operand decoding, carry
// rules, decimal adjust, rotates, program-memory and external-memory reads.
#include <cstring>

#include "test_cpu_fixture.h"
#include "vdc.h"

namespace {

// Where an instruction finds its operand.
enum class Form { Immediate, Register, Indirect };
constexpr Form FORMS[] = {Form::Immediate, Form::Register, Form::Indirect};
const char* form_name(Form f) {
    return f == Form::Immediate ? "#data" : f == Form::Register ? "R3" : "@R1 in bank 1";
}

// Runs one accumulator instruction with `src` as its operand, in the given
// form: #data; R3 of bank 0; or @R1 of bank 1 holding 0xE5, so that only
// its low 6 bits (0x25) address the byte.
void run_form(Form f, uint8_t imm_op, uint8_t reg_base, uint8_t ind_base, uint8_t src) {
    switch (f) {
        case Form::Immediate:
            load_program({imm_op, src}, 0x100);
            break;
        case Form::Register:
            machine.cpu.intRAM[3] = src;
            load_program({static_cast<uint8_t>(reg_base + 3)}, 0x100);
            break;
        case Form::Indirect:
            machine.cpu.bs = 0x10;
            machine.cpu.reg_pnt = 24;
            machine.cpu.intRAM[24 + 1] = 0xE5;
            machine.cpu.intRAM[0x25] = src;
            load_program({static_cast<uint8_t>(ind_base + 1)}, 0x100);
            break;
    }
    machine.cpu.pc = 0x100;
    exec(machine);
}

// A, C and AC: what the accumulator instructions read and write.
struct Alu {
    uint8_t a, c, ac;
};

// A freshly reset machine with A, C and AC as given.
void start_with(Alu in) {
    reset_machine();
    machine.cpu.acc = in.a;
    machine.cpu.cy = in.c;
    machine.cpu.ac = in.ac;
}

void expect_alu(Alu want) {
    EXPECT_EQ(machine.cpu.acc, want.a);
    EXPECT_EQ(machine.cpu.cy, want.c);
    EXPECT_EQ(machine.cpu.ac, want.ac);
}

}  // namespace

using CpuAluTest = CpuTest;

TEST_F(CpuAluTest, AddAndAddcCarryRules) {
    struct Case {
        const char* why;
        bool with_carry;
        uint8_t a, src, c_in, ac_in;
        uint8_t a_out, c_out, ac_out;
    };
    constexpr Case CASES[] = {
        {"carry out without half carry", false, 0x80, 0x80, 0, 0, 0x00, 1, 0x00},
        {"half carry alone", false, 0x0F, 0x01, 0, 0, 0x10, 0, 0x40},
        {"ADD ignores and clears the incoming flags", false, 0x01, 0x01, 1, 0x40, 0x02, 0, 0x00},
        {"both carries", false, 0xFF, 0xFF, 0, 0, 0xFE, 1, 0x40},
        {"ADDC carry-in wraps to zero", true, 0xFF, 0x00, 1, 0, 0x00, 1, 0x40},
        {"ADDC carry-in makes the half carry", true, 0x0E, 0x01, 1, 0, 0x10, 0, 0x40},
        {"ADDC carry-in makes the carry", true, 0x7F, 0x80, 1, 0, 0x00, 1, 0x40},
        {"ADDC without carry-in", true, 0xF0, 0x0F, 0, 0x40, 0xFF, 0, 0x00},
    };
    for (const Case& c : CASES) {
        for (Form f : FORMS) {
            SCOPED_TRACE(testing::Message() << c.why << ", " << form_name(f));
            start_with({c.a, c.c_in, c.ac_in});
            if (c.with_carry) {
                run_form(f, 0x13, 0x78, 0x70, c.src);
            } else {
                run_form(f, 0x03, 0x68, 0x60, c.src);
            }
            expect_alu({c.a_out, c.c_out, c.ac_out});
        }
    }
}

// The logic operations change A only: C and AC stay.
TEST_F(CpuAluTest, LogicOperations) {
    struct Case {
        const char* name;
        uint8_t imm_op, reg_base, ind_base;
        uint8_t a, src, out;
    };
    constexpr Case CASES[] = {
        {"ANL", 0x53, 0x58, 0x50, 0xF0, 0x3C, 0x30},
        {"ORL", 0x43, 0x48, 0x40, 0xF0, 0x0C, 0xFC},
        {"XRL", 0xD3, 0xD8, 0xD0, 0xFF, 0x0F, 0xF0},
    };
    for (const Case& c : CASES) {
        for (Form f : FORMS) {
            SCOPED_TRACE(testing::Message() << c.name << " A," << form_name(f));
            start_with({c.a, 1, 0x40});
            run_form(f, c.imm_op, c.reg_base, c.ind_base, c.src);
            expect_alu({c.out, 1, 0x40});
        }
    }
}

// Decimal adjust as the ALU does it: the carry out of the low-digit
// correction is not kept. AC is read and left as it was.
TEST_F(CpuAluTest, DecimalAdjust) {
    struct Case {
        const char* why;
        uint8_t a, ac, cy;
        uint8_t a_out, cy_out;
    };
    constexpr Case CASES[] = {
        {"after 0x38 + 0x29: AC corrects the low digit", 0x61, 0x40, 0, 0x67, 0},
        {"after 0x99 + 0x99: both corrections, carry kept", 0x32, 0x40, 1, 0x98, 1},
        {"0x9A: both digits corrected, carry out", 0x9A, 0, 0, 0x00, 1},
        {"0xFA: the low correction's carry is lost", 0xFA, 0, 0, 0x00, 0},
        {"0x42: already decimal", 0x42, 0, 0, 0x42, 0},
        {"0xA0: high digit only", 0xA0, 0, 0, 0x00, 1},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.why);
        start_with({c.a, c.cy, c.ac});
        run_at(0x100, {0x57});  // DA A
        expect_alu({c.a_out, c.cy_out, c.ac});
    }
}

// The single-operand accumulator instructions; only the rotates through
// carry change C.
TEST_F(CpuAluTest, AccumulatorOperations) {
    struct Case {
        const char* why;
        uint8_t op, a, c_in;
        uint8_t a_out, c_out;
    };
    constexpr Case CASES[] = {
        {"INC A wraps, C untouched", 0x17, 0xFF, 0, 0x00, 0},
        {"DEC A wraps, C untouched", 0x07, 0x00, 1, 0xFF, 1},
        {"CLR A", 0x27, 0x5A, 1, 0x00, 1},
        {"CPL A", 0x37, 0x5A, 0, 0xA5, 0},
        {"SWAP A", 0x47, 0x12, 0, 0x21, 0},
        {"RL A: bit 7 into bit 0", 0xE7, 0x81, 0, 0x03, 0},
        {"RL A: C not rotated in", 0xE7, 0x01, 1, 0x02, 1},
        {"RLC A: C in, bit 7 out", 0xF7, 0x80, 1, 0x01, 1},
        {"RLC A: bit 7 clear clears C", 0xF7, 0x40, 1, 0x81, 0},
        {"RR A: bit 0 into bit 7", 0x77, 0x01, 0, 0x80, 0},
        {"RR A: C not rotated in", 0x77, 0x02, 1, 0x01, 1},
        {"RRC A: bit 0 out", 0x67, 0x01, 0, 0x00, 1},
        {"RRC A: C into bit 7", 0x67, 0x02, 1, 0x81, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.why);
        start_with({c.a, c.c_in, 0x40});
        run_at(0x100, {c.op});
        expect_alu({c.a_out, c.c_out, 0x40});
    }
}

namespace {

// What an instruction does to A and its register or RAM byte, for A = 0x12,
// the operand byte 0x34, C = 1 and #data = 0x5C.
struct FamilyCase {
    const char* name;
    uint8_t base;  // opcode of R0 (or @R0)
    bool immediate;
    uint8_t a_out, m_out;
};

constexpr FamilyCase REGISTER_FAMILIES[] = {
    {"MOV A,Rr", 0xF8, false, 0x34, 0x34},  {"MOV Rr,A", 0xA8, false, 0x12, 0x12},
    {"MOV Rr,#data", 0xB8, true, 0x12, 0x5C}, {"XCH A,Rr", 0x28, false, 0x34, 0x12},
    {"ADD A,Rr", 0x68, false, 0x46, 0x34},  {"ADDC A,Rr", 0x78, false, 0x47, 0x34},
    {"ANL A,Rr", 0x58, false, 0x10, 0x34},  {"ORL A,Rr", 0x48, false, 0x36, 0x34},
    {"XRL A,Rr", 0xD8, false, 0x26, 0x34},  {"INC Rr", 0x18, false, 0x12, 0x35},
    {"DEC Rr", 0xC8, false, 0x12, 0x33},    {"DJNZ Rr,addr", 0xE8, true, 0x12, 0x33},
};

constexpr FamilyCase INDIRECT_FAMILIES[] = {
    {"MOV A,@Ri", 0xF0, false, 0x34, 0x34},  {"MOV @Ri,A", 0xA0, false, 0x12, 0x12},
    {"MOV @Ri,#data", 0xB0, true, 0x12, 0x5C}, {"XCH A,@Ri", 0x20, false, 0x34, 0x12},
    {"XCHD A,@Ri", 0x30, false, 0x14, 0x32}, {"ADD A,@Ri", 0x60, false, 0x46, 0x34},
    {"ADDC A,@Ri", 0x70, false, 0x47, 0x34}, {"ANL A,@Ri", 0x50, false, 0x10, 0x34},
    {"ORL A,@Ri", 0x40, false, 0x36, 0x34},  {"XRL A,@Ri", 0xD0, false, 0x26, 0x34},
    {"INC @Ri", 0x10, false, 0x12, 0x35},
};

// Internal RAM filled with distinct bytes, so that reading or writing the
// wrong byte shows.
void fill_ram() {
    for (int i = 0; i < 64; i++) machine.cpu.intRAM[i] = static_cast<uint8_t>(0x80 + i * 3);
}

void select_bank(int bank) {
    machine.cpu.bs = bank ? 0x10 : 0;
    machine.cpu.reg_pnt = bank ? 24 : 0;
}

void run_family_op(const FamilyCase& fam, int n) {
    const uint8_t op = static_cast<uint8_t>(fam.base + n);
    if (fam.immediate) {
        load_program({op, 0x5C}, 0x100);
    } else {
        load_program({op}, 0x100);
    }
    machine.cpu.pc = 0x100;
    exec(machine);
}

}  // namespace

// Each register family reaches register r of the selected bank and no
// other byte of internal RAM.
TEST_F(CpuAluTest, RegisterFamiliesReachTheirRegisterOnly) {
    for (const FamilyCase& fam : REGISTER_FAMILIES) {
        for (int bank = 0; bank < 2; bank++) {
            for (int r = 0; r < 8; r++) {
                SCOPED_TRACE(testing::Message() << fam.name << " R" << r << " bank " << bank);
                reset_machine();
                fill_ram();
                select_bank(bank);
                const int at = bank * 24 + r;
                machine.cpu.intRAM[at] = 0x34;
                machine.cpu.acc = 0x12;
                machine.cpu.cy = 1;
                uint8_t expected[64];
                std::memcpy(expected, machine.cpu.intRAM, sizeof expected);
                expected[at] = fam.m_out;
                run_family_op(fam, r);
                EXPECT_EQ(machine.cpu.acc, fam.a_out);
                EXPECT_EQ(0, std::memcmp(expected, machine.cpu.intRAM, sizeof expected)) << "wrong byte touched";
            }
        }
    }
}

// @R0 and @R1 of the selected bank address internal RAM with the low 6 bits
// of the register: 0x47 reaches byte 7, 0xC5 byte 5, 0xE5 byte 0x25.
TEST_F(CpuAluTest, IndirectFamiliesUseLowSixBitsOfRi) {
    struct Pointer {
        uint8_t value, address;
    };
    constexpr Pointer POINTERS[] = {{0x47, 0x07}, {0xC5, 0x05}, {0xE5, 0x25}, {0x3E, 0x3E}};
    for (const FamilyCase& fam : INDIRECT_FAMILIES) {
        for (int bank = 0; bank < 2; bank++) {
            for (int i = 0; i < 2; i++) {
                for (const Pointer& p : POINTERS) {
                    SCOPED_TRACE(testing::Message() << fam.name << " R" << i << " = 0x" << std::hex
                                                    << int(p.value) << " bank " << bank);
                    reset_machine();
                    fill_ram();
                    select_bank(bank);
                    machine.cpu.intRAM[bank * 24 + i] = p.value;
                    machine.cpu.intRAM[p.address] = 0x34;
                    machine.cpu.acc = 0x12;
                    machine.cpu.cy = 1;
                    uint8_t expected[64];
                    std::memcpy(expected, machine.cpu.intRAM, sizeof expected);
                    expected[p.address] = fam.m_out;
                    run_family_op(fam, i);
                    EXPECT_EQ(machine.cpu.acc, fam.a_out);
                    EXPECT_EQ(0, std::memcmp(expected, machine.cpu.intRAM, sizeof expected)) << "wrong byte touched";
                }
            }
        }
    }
}

// MOVP reads the page of the byte after its opcode, bank bit included;
// MOVP3 always reads page 3.
TEST_F(CpuAluTest, ProgramMemoryReads) {
    struct Case {
        const char* why;
        uint8_t op;
        uint16_t at, a11;
        uint8_t a;
        uint16_t reads;
    };
    constexpr Case CASES[] = {
        {"MOVP at a page end reads the next page", 0xA3, 0x1FF, 0, 0x10, 0x210},
        {"MOVP in bank 1 keeps the bank bit", 0xA3, 0x9A0, 0x800, 0x05, 0x905},
        {"MOVP mid-page", 0xA3, 0x123, 0, 0xFF, 0x1FF},
        {"MOVP3 in bank 1 reads page 3", 0xE3, 0x9A0, 0x800, 0x20, 0x320},
        {"MOVP3 from page 1", 0xE3, 0x123, 0, 0x05, 0x305},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        std::memset(machine.rom.rom1, 0x5A, sizeof machine.rom.rom1);
        load_program({c.op}, c.at);
        machine.rom.rom1[c.reads] = 0xA5;
        machine.cpu.A11 = machine.cpu.A11ff = c.a11;
        machine.cpu.acc = c.a;
        machine.cpu.pc = c.at;
        exec(machine);
        EXPECT_EQ(machine.cpu.acc, 0xA5);
    }
}

// MOVX hands the bus the full 8-bit Ri and A; which device answers is port
// 1's choice (0xAF: external RAM only; 0xE7: reads from the RAM, writes to
// the VDC).
TEST_F(CpuAluTest, MovxUsesTheFullRegister) {
    machine.cpu.p1 = 0xAF;
    R(0) = 0xC5;
    machine.cpu.acc = 0x5A;
    run_at(0x100, {0x90});  // MOVX @R0,A
    EXPECT_EQ(machine.bus.extRAM[0xC5], 0x5A);
    EXPECT_EQ(machine.cpu.intRAM[0x05], 0) << "not the internal byte @R0 would address";

    machine.cpu.p1 = 0xE7;
    machine.cpu.acc = 0x3C;
    run_at(0x100, {0x90});  // MOVX @R0,A
    EXPECT_EQ(machine.vdc.VDCwrite[0xC5], 0x3C);
    EXPECT_EQ(machine.bus.extRAM[0xC5], 0x5A);

    machine.cpu.p1 = 0xAF;
    machine.cpu.bs = 0x10;
    machine.cpu.reg_pnt = 24;
    R(1) = 0x93;
    machine.bus.extRAM[0x93] = 0x77;
    machine.cpu.acc = 0;
    run_at(0x100, {0x81});  // MOVX A,@R1
    EXPECT_EQ(machine.cpu.acc, 0x77);
}
