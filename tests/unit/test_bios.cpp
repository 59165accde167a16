// The open BIOS image as the build assembles it (zorvicrom.bin), checked as
// bytes and run on the emulated CPU: the reset state it hands to the
// cartridge and its subroutines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asm48.h"
#include "cpu.h"
#include "test_machine.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

class BiosTest : public testing::Test {
protected:
    std::vector<uint8_t> bios;

    void SetUp() override {
        bios = read_file(rom_path("zorvicrom.bin"));
        ASSERT_EQ(bios.size(), 1024u) << rom_path("zorvicrom.bin");
        reset_machine();
        load_program(bios, 0);
    }

    // Assembles a cartridge stub at 0x400 into every bank image.
    void cartridge(const std::string& source) {
        asm48::Options o;
        o.file_name = "stub.asm";
        o.base = 0x400;
        asm48::Result r = asm48::assemble("org 0x400\n" + source, o);
        ASSERT_TRUE(r.ok) << r.errors[0];
        load_program(r.bytes, 0x400);
    }

    // Executes until pc reaches `at`; false if it does not within `limit`
    // instructions.
    bool run_to(uint16_t at, int limit = 200000) {
        for (int i = 0; i < limit; i++) {
            if (machine.cpu.pc == at) return true;
            exec(machine);
        }
        return machine.cpu.pc == at;
    }

    uint8_t reg(int n) const { return machine.cpu.intRAM[machine.cpu.reg_pnt + n]; }
};

TEST_F(BiosTest, VectorsJumpToTheCartridgeSlots) {
    // Reset at 0: a JMP (any of the eight page forms) into the BIOS itself.
    EXPECT_EQ(bios[0] & 0x1F, 0x04);
    EXPECT_LT(((bios[0] >> 5) << 8) | bios[1], 0x400);
    // Timer/counter interrupt at 7 and external interrupt at 9.
    EXPECT_EQ(bios[7], 0x84);
    EXPECT_EQ(bios[8], 0x04);
    EXPECT_EQ(bios[9], 0x84);
    EXPECT_EQ(bios[10], 0x02);
}

TEST_F(BiosTest, ResetClearsTheMachineAndEntersTheCartridge) {
    cartridge("jmp 0x400");
    // Leave everything the BIOS must set in the wrong state, as a program
    // that restarts with `sel mb0` and `jmp 0` might.
    std::memset(machine.vdc.VDCwrite, 0x5A, sizeof machine.vdc.VDCwrite);
    std::memset(machine.bus.extRAM, 0xA5, sizeof machine.bus.extRAM);
    machine.cpu.xirq_en = 1;
    machine.cpu.tirq_en = 1;
    machine.cpu.timer_on = 1;
    machine.cpu.count_on = 1;
    machine.cpu.t_flag = 1;
    machine.cpu.f0 = 0x20;
    machine.cpu.f1 = 1;
    machine.cpu.bs = 0x10;
    machine.cpu.reg_pnt = 24;
    machine.cpu.cy = 1;
    machine.cpu.sp = 14;

    ASSERT_TRUE(run_to(0x400));
    for (int a = 0; a < 256; a++) {
        SCOPED_TRACE(a);
        EXPECT_EQ(machine.vdc.VDCwrite[a], 0);
        EXPECT_EQ(machine.bus.extRAM[a], 0);
    }
    EXPECT_EQ(machine.cpu.p1, 0xA7);  // VDC and external RAM selected, keyboard off
    EXPECT_EQ(machine.cpu.p1 & 0x03, 0x03);  // the bank selected at reset stays selected
    EXPECT_EQ(machine.cpu.xirq_en, 0);
    EXPECT_EQ(machine.cpu.tirq_en, 0);
    EXPECT_EQ(machine.cpu.timer_on, 0);
    EXPECT_EQ(machine.cpu.count_on, 0);
    EXPECT_EQ(machine.cpu.t_flag, 0);
    EXPECT_EQ(machine.cpu.f0, 0);
    EXPECT_EQ(machine.cpu.f1, 0);
    EXPECT_EQ(machine.cpu.bs, 0);
    EXPECT_EQ(machine.cpu.reg_pnt, 0);
    EXPECT_EQ(machine.cpu.cy, 0);
    EXPECT_EQ(machine.cpu.sp, 8);  // the stack is empty again
    EXPECT_EQ(machine.cpu.acc, 0);
    EXPECT_EQ(reg(1), 0);
    EXPECT_EQ(reg(2), 0);
}

TEST_F(BiosTest, ResetKeepsTheLastBankOfAnEightKilobyteCartridge) {
    // Each bank's entry jumps to a different address, so the bank the BIOS
    // leaves selected shows in where it ends up.
    for (int b = 0; b < 4; b++) {
        uint8_t* image[] = {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4};
        image[b][0x400] = 0x84;  // jmp 0x410 + b
        image[b][0x401] = static_cast<uint8_t>(0x10 + b);
    }
    machine.rom.bank = 3;
    machine.rom.rom = machine.rom.rom4;
    ASSERT_TRUE(run_to(0x400));
    exec(machine);
    EXPECT_EQ(machine.cpu.pc, 0x413);
    EXPECT_EQ(machine.rom.rom, machine.rom.rom4);
}

TEST_F(BiosTest, WaitForVerticalBlankReturnsAtItsStart) {
    cartridge(
        "call 0x002\n"
        "here: jmp here\n");
    machine.cpu.pc = 0x400;
    write_p1(machine, 0xA7);
    int32_t start_frame = machine.bus.frame;
    ASSERT_TRUE(run_to(0x402));
    EXPECT_GE(machine.bus.master_clk, VBLANK_START);
    EXPECT_LT(machine.bus.master_clk, VBLANK_START + 12);  // one poll and the RET
    EXPECT_EQ(machine.bus.frame, start_frame);

    // Called during a blank, it waits for the next one.
    machine.cpu.pc = 0x400;
    ASSERT_TRUE(run_to(0x402));
    EXPECT_EQ(machine.bus.frame, start_frame + 1);
    EXPECT_GE(machine.bus.master_clk, VBLANK_START);
    EXPECT_LT(machine.bus.master_clk, VBLANK_START + 12);
    EXPECT_EQ(reg(0), 0xA1);
}

TEST_F(BiosTest, CopyAndFillWriteTheVdcRegisters) {
    cartridge(
        "call 0x004\n"
        "here: jmp here\n"
        "org 0x410\n"
        "call 0x00b\n"
        "there: jmp there\n");
    write_p1(machine, 0xB7);  // the VDC alone on the bus

    struct Case {
        const char* why;
        uint16_t entry, done;
        uint8_t a, r0, r1, r2;
        int first, count;  // VDC registers expected to change
    };
    const Case cases[] = {
        {"copy four bytes", 0x400, 0x402, 0x00, 0x20, 0x10, 4, 0x10, 4},
        {"fill three registers", 0x410, 0x412, 0x77, 0x00, 0xF0, 3, 0xF0, 3},
        {"fill with a count of 0 writes all 256", 0x410, 0x412, 0x33, 0x00, 0x00, 0, 0x00, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::memset(machine.vdc.VDCwrite, 0xEE, sizeof machine.vdc.VDCwrite);
        for (int i = 0; i < 4; i++) machine.cpu.intRAM[0x20 + i] = static_cast<uint8_t>(0xC0 + i);
        machine.cpu.acc = c.a;
        machine.cpu.intRAM[0] = c.r0;
        machine.cpu.intRAM[1] = c.r1;
        machine.cpu.intRAM[2] = c.r2;
        machine.cpu.pc = c.entry;
        ASSERT_TRUE(run_to(c.done, 5000));
        bool copy = c.entry == 0x400;
        for (int a = 0; a < 256; a++) {
            bool inside = a >= c.first && a < c.first + c.count;
            uint8_t want = !inside ? 0xEE : copy ? static_cast<uint8_t>(0xC0 + (a - c.first)) : c.a;
            if (machine.vdc.VDCwrite[a] != want) {
                ADD_FAILURE() << "register " << a << " is " << int(machine.vdc.VDCwrite[a]) << ", want " << int(want);
                break;
            }
        }
        EXPECT_EQ(machine.cpu.intRAM[1], static_cast<uint8_t>(c.r1 + c.count));  // R1 past the block
        EXPECT_EQ(machine.cpu.intRAM[2], 0);
        if (copy) {
            EXPECT_EQ(machine.cpu.intRAM[0], c.r0 + c.count);
        } else {
            EXPECT_EQ(machine.cpu.acc, c.a);
        }
    }
}

}  // namespace
