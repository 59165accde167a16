// The open BIOS image as the build assembles it (zorvicrom.bin), checked as
// bytes and run on the emulated CPU: the reset state it hands to the
// cartridge and its subroutines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asm48.h"
#include "cpu.h"
#include "machine.h"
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
            if (pc == at) return true;
            exec();
        }
        return pc == at;
    }

    uint8_t reg(int n) const { return intRAM[reg_pnt + n]; }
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
    std::memset(VDCwrite, 0x5A, sizeof VDCwrite);
    std::memset(extRAM, 0xA5, sizeof extRAM);
    xirq_en = 1;
    tirq_en = 1;
    timer_on = 1;
    count_on = 1;
    t_flag = 1;
    f0 = 0x20;
    f1 = 1;
    bs = 0x10;
    reg_pnt = 24;
    cy = 1;
    sp = 14;

    ASSERT_TRUE(run_to(0x400));
    for (int a = 0; a < 256; a++) {
        SCOPED_TRACE(a);
        EXPECT_EQ(VDCwrite[a], 0);
        EXPECT_EQ(extRAM[a], 0);
    }
    EXPECT_EQ(p1, 0xA7);  // VDC and external RAM selected, keyboard off
    EXPECT_EQ(p1 & 0x03, 0x03);  // the bank selected at reset stays selected
    EXPECT_EQ(xirq_en, 0);
    EXPECT_EQ(tirq_en, 0);
    EXPECT_EQ(timer_on, 0);
    EXPECT_EQ(count_on, 0);
    EXPECT_EQ(t_flag, 0);
    EXPECT_EQ(f0, 0);
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(bs, 0);
    EXPECT_EQ(reg_pnt, 0);
    EXPECT_EQ(cy, 0);
    EXPECT_EQ(sp, 8);  // the stack is empty again
    EXPECT_EQ(acc, 0);
    EXPECT_EQ(reg(1), 0);
    EXPECT_EQ(reg(2), 0);
}

TEST_F(BiosTest, ResetKeepsTheLastBankOfAnEightKilobyteCartridge) {
    // Each bank's entry jumps to a different address, so the bank the BIOS
    // leaves selected shows in where it ends up.
    for (int b = 0; b < 4; b++) {
        uint8_t* image[] = {rom1, rom2, rom3, rom4};
        image[b][0x400] = 0x84;  // jmp 0x410 + b
        image[b][0x401] = static_cast<uint8_t>(0x10 + b);
    }
    app_data.bank = 3;
    rom = rom4;
    ASSERT_TRUE(run_to(0x400));
    exec();
    EXPECT_EQ(pc, 0x413);
    EXPECT_EQ(rom, rom4);
}

TEST_F(BiosTest, WaitForVerticalBlankReturnsAtItsStart) {
    cartridge(
        "call 0x002\n"
        "here: jmp here\n");
    pc = 0x400;
    write_p1(0xA7);
    int32_t start_frame = frame;
    ASSERT_TRUE(run_to(0x402));
    EXPECT_GE(master_clk, VBLANK_START);
    EXPECT_LT(master_clk, VBLANK_START + 12);  // one poll and the RET
    EXPECT_EQ(frame, start_frame);

    // Called during a blank, it waits for the next one.
    pc = 0x400;
    ASSERT_TRUE(run_to(0x402));
    EXPECT_EQ(frame, start_frame + 1);
    EXPECT_GE(master_clk, VBLANK_START);
    EXPECT_LT(master_clk, VBLANK_START + 12);
    EXPECT_EQ(reg(0), 0xA1);
}

TEST_F(BiosTest, CopyAndFillWriteTheVdcRegisters) {
    cartridge(
        "call 0x004\n"
        "here: jmp here\n"
        "org 0x410\n"
        "call 0x00b\n"
        "there: jmp there\n");
    write_p1(0xB7);  // the VDC alone on the bus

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
        std::memset(VDCwrite, 0xEE, sizeof VDCwrite);
        for (int i = 0; i < 4; i++) intRAM[0x20 + i] = static_cast<uint8_t>(0xC0 + i);
        acc = c.a;
        intRAM[0] = c.r0;
        intRAM[1] = c.r1;
        intRAM[2] = c.r2;
        pc = c.entry;
        ASSERT_TRUE(run_to(c.done, 5000));
        bool copy = c.entry == 0x400;
        for (int a = 0; a < 256; a++) {
            bool inside = a >= c.first && a < c.first + c.count;
            uint8_t want = !inside ? 0xEE : copy ? static_cast<uint8_t>(0xC0 + (a - c.first)) : c.a;
            if (VDCwrite[a] != want) {
                ADD_FAILURE() << "register " << a << " is " << int(VDCwrite[a]) << ", want " << int(want);
                break;
            }
        }
        EXPECT_EQ(intRAM[1], static_cast<uint8_t>(c.r1 + c.count));  // R1 past the block
        EXPECT_EQ(intRAM[2], 0);
        if (copy) {
            EXPECT_EQ(intRAM[0], c.r0 + c.count);
        } else {
            EXPECT_EQ(acc, c.a);
        }
    }
}

}  // namespace
