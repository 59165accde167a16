// The machine around the CPU: bus decoding by port 1, the status register
// and position latches, T1, the keyboard matrix and controller inputs, the
// frame clock with its timer, counter and frame events, the speed limiter,
// the power-on state and the run loop.
#include <allegro.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ctime>
#include <string>
#include <vector>

#include "cpu.h"
#include "keyboard.h"
#include "keys_test.h"
#include "test_machine.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

// One instruction's worth of cycles through the frame clock.
void tick(int32_t cycles) {
    machine.cpu.clk = cycles;
    handle_clock(machine);
}

void run_cycles(int32_t total, int32_t per_instruction = 1) {
    for (int32_t done = 0; done < total; done += per_instruction) tick(per_instruction);
}

class MachineTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        // Not part of the power-on state: pin them for each test.
        machine.bus.master_count = 0;
        machine.sound.sound_IRQ = 0;
        machine.bus.y_latch = 0;
        machine.bus.x_latch = 0;
        release_host_keys();
    }
    void TearDown() override { release_host_keys(); }
};

// ---------------------------------------------------------------- the bus

using BusTest = MachineTest;

enum class Reads { Vdc, Ram, Zero };

struct SelectCase {
    const char* why;
    uint8_t p1;
    Reads reads;
    bool write_vdc, write_ram, controllers;
};
constexpr SelectCase SELECT_CASES[] = {
    {"000: read VDC, write both", 0x00, Reads::Vdc, true, true, false},
    {"001: RAM only", 0x08, Reads::Ram, false, true, false},
    {"010: VDC only", 0x10, Reads::Vdc, true, false, false},
    {"011: nothing, controllers", 0x18, Reads::Zero, false, false, true},
    {"100: read RAM, write VDC", 0x40, Reads::Ram, true, false, false},
    {"101: read RAM, write nothing", 0x48, Reads::Ram, false, false, false},
    {"110: read 0, write VDC", 0x50, Reads::Zero, true, false, false},
    {"111: nothing, controllers", 0x58, Reads::Zero, false, false, true},
    // Bank bits, the keyboard bit, bit 5 and bit 7 take no part in selection.
    {"000 with every other bit set", 0xA7, Reads::Vdc, true, true, false},
    {"011 with every other bit set", 0xBB, Reads::Zero, false, false, true},
    {"after reset", 0xFF, Reads::Zero, false, false, true},
};

TEST_F(BusTest, PortOneSelectsDevicesForReadsAndWritesSeparately) {
    for (const auto& c : SELECT_CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        machine.vdc.VDCwrite[0x30] = 0xAA;
        machine.bus.extRAM[0x30] = 0x55;
        machine.input.stick1 = 0x3C;  // a controller value no device byte equals
        machine.cpu.p1 = c.p1;

        const uint8_t expected = c.reads == Reads::Vdc ? 0xAA : c.reads == Reads::Ram ? 0x55 : 0x00;
        EXPECT_EQ(ext_read(machine, 0x30), expected);

        ext_write(machine, 0x77, 0x31);
        EXPECT_EQ(machine.vdc.VDCwrite[0x31], c.write_vdc ? 0x77 : 0x00);
        EXPECT_EQ(machine.bus.extRAM[0x31], c.write_ram ? 0x77 : 0x00);

        EXPECT_EQ(in_bus(machine), c.controllers ? 0x3C : 0xFF);
    }
}

TEST_F(BusTest, ComputedRegistersStoreWritesButReadComputedValues) {
    machine.cpu.p1 = 0x00;
    machine.bus.h_clk = 15;       // status bit 0 clear
    machine.bus.master_clk = 44;  // line position 2
    for (uint8_t addr : {0xA1, 0xA2, 0xA4, 0xA5}) ext_write(machine, 0x5A, addr);
    ext_write(machine, 0x3C, 0xA3);
    ext_write(machine, 0x09, 0xA0);  // bit 1 clear: no latch
    for (uint8_t addr : {0xA1, 0xA2, 0xA4, 0xA5}) EXPECT_EQ(machine.vdc.VDCwrite[addr], 0x5A) << std::hex << int(addr);

    EXPECT_EQ(ext_read(machine, 0xA1), 0x00);  // status, not the stored byte
    EXPECT_EQ(ext_read(machine, 0xA2), 0x00);  // nothing drawn: no collision
    EXPECT_EQ(ext_read(machine, 0xA4), 0x00);  // the latches, not the stored bytes
    EXPECT_EQ(ext_read(machine, 0xA5), 0x00);
    EXPECT_EQ(ext_read(machine, 0xA0), 0x09);  // control and colour registers read back as written
    EXPECT_EQ(ext_read(machine, 0xA3), 0x3C);
}

TEST_F(BusTest, CollisionRegisterReadsCollisionValueWithoutChangingIt) {
    // Sprite 1 drawn over sprite 0; the program asks about sprite 0.
    machine.vdc.coltab[0x01] = 0x01;
    machine.vdc.coltab[0x02] = 0x03;
    machine.vdc.VDCwrite[0xA2] = 0x01;
    machine.cpu.p1 = 0x00;
    EXPECT_EQ(ext_read(machine, 0xA2), 0x02);
    EXPECT_EQ(ext_read(machine, 0xA2), 0x02);
    EXPECT_EQ(machine.vdc.coltab[0x01], 0x01);
    EXPECT_EQ(machine.vdc.coltab[0x02], 0x03);
    machine.cpu.p1 = 0x10;  // still the VDC
    EXPECT_EQ(ext_read(machine, 0xA2), 0x02);
    machine.cpu.p1 = 0x48;  // VDC reads blocked: the RAM answers
    machine.bus.extRAM[0xA2] = 0x66;
    EXPECT_EQ(ext_read(machine, 0xA2), 0x66);
}

struct StatusCase {
    const char* why;
    int32_t h, master;
    int32_t sound;
    uint8_t control, expected;
};
constexpr StatusCase STATUS_CASES[] = {
    {"line start", 0, 0, 0, 0x00, 0x01},
    {"last early cycle", 13, 0, 0, 0x00, 0x01},
    {"first late cycle", 14, 0, 0, 0x00, 0x00},
    {"line end", 20, 0, 0, 0x00, 0x00},
    {"latch enable mirrored", 20, 0, 0, 0x02, 0x02},
    {"other control bits not mirrored", 20, 0, 0, 0xFD, 0x00},
    {"sound interrupt", 20, 0, 1, 0x00, 0x04},
    {"one cycle before vertical blank", 20, 5493, 0, 0x00, 0x00},
    {"vertical blank start", 20, 5494, 0, 0x00, 0x08},
    {"last cycle of the frame", 20, 5970, 0, 0x00, 0x08},
    {"everything at once", 5, 5600, 1, 0xFF, 0x0F},
};

TEST_F(BusTest, StatusRegisterReportsBeamLatchEnableSoundAndVerticalBlank) {
    machine.cpu.p1 = 0x00;
    for (const auto& c : STATUS_CASES) {
        SCOPED_TRACE(c.why);
        machine.bus.h_clk = c.h;
        machine.bus.master_clk = c.master;
        machine.sound.sound_IRQ = c.sound;
        machine.vdc.VDCwrite[0xA0] = c.control;
        EXPECT_EQ(ext_read(machine, 0xA1), c.expected);
    }
}

TEST_F(BusTest, StatusReadAcknowledgesSoundInterrupt) {
    machine.cpu.p1 = 0x00;
    machine.bus.h_clk = 20;
    machine.sound.sound_IRQ = 1;
    EXPECT_EQ(ext_read(machine, 0xA1), 0x04);
    EXPECT_EQ(machine.sound.sound_IRQ, 0);
    EXPECT_EQ(ext_read(machine, 0xA1), 0x00);

    // A read that does not reach the VDC leaves the latch alone.
    machine.sound.sound_IRQ = 1;
    machine.cpu.p1 = 0x08;
    ext_read(machine, 0xA1);
    EXPECT_EQ(machine.sound.sound_IRQ, 1);
}

struct LatchCase {
    const char* why;
    int32_t master, h;
    uint8_t y, x;
};
constexpr LatchCase LATCH_CASES[] = {
    {"frame start", 0, 0, 0, 0},
    {"last visible line position", 5323, 1, 241, 12},
    {"first off-screen line position", 5324, 2, 255, 24},
    {"cycle 5400 (245 -> 255)", 5400, 0, 255, 0},
    {"last 255 before the wrap", 5631, 10, 255, 120},
    {"quotient 256 cut to 0", 5632, 19, 0, 228},
    {"cycle 5700 (259 cut to 3)", 5700, 20, 3, 240},
};

TEST_F(BusTest, ClearingLatchEnableFreezesBeamPosition) {
    machine.cpu.p1 = 0x00;
    for (const auto& c : LATCH_CASES) {
        SCOPED_TRACE(c.why);
        machine.bus.y_latch = 0x77;
        machine.bus.x_latch = 0x77;
        ext_write(machine, 0x02, 0xA0);  // setting the enable latches nothing
        EXPECT_EQ(machine.bus.y_latch, 0x77);
        machine.bus.master_clk = c.master;
        machine.bus.h_clk = c.h;
        ext_write(machine, 0x00, 0xA0);
        EXPECT_EQ(machine.bus.y_latch, c.y);
        EXPECT_EQ(machine.bus.x_latch, c.x);
        // The beam moves on; the latches do not.
        machine.bus.master_clk = 1000;
        machine.bus.h_clk = 7;
        EXPECT_EQ(ext_read(machine, 0xA4), c.y);
        EXPECT_EQ(ext_read(machine, 0xA5), c.x);
    }
}

TEST_F(BusTest, SecondClearingWriteLatchesNothing) {
    machine.cpu.p1 = 0x00;
    ext_write(machine, 0x02, 0xA0);
    machine.bus.master_clk = 5400;
    machine.bus.h_clk = 20;
    ext_write(machine, 0x00, 0xA0);
    machine.bus.master_clk = 100;
    machine.bus.h_clk = 3;
    ext_write(machine, 0x08, 0xA0);  // bit 1 was already clear
    EXPECT_EQ(machine.bus.y_latch, 255);
    EXPECT_EQ(machine.bus.x_latch, 240);
}

TEST_F(BusTest, ReadsFollowBeamWhileEnabledAndRefreshLatches) {
    machine.cpu.p1 = 0x00;
    ext_write(machine, 0x02, 0xA0);
    machine.bus.master_clk = 1000;  // 1000 / 22 = 45
    machine.bus.h_clk = 3;
    EXPECT_EQ(ext_read(machine, 0xA4), 45);
    EXPECT_EQ(ext_read(machine, 0xA5), 36);
    machine.bus.master_clk = 2000;  // 90
    EXPECT_EQ(ext_read(machine, 0xA4), 90);
    // Switch the enable off without a bus write (as the debugger patches
    // registers): the latches keep what the last reads left there.
    machine.vdc.VDCwrite[0xA0] = 0x00;
    machine.bus.master_clk = 3000;
    machine.bus.h_clk = 10;
    EXPECT_EQ(ext_read(machine, 0xA4), 90);
    EXPECT_EQ(ext_read(machine, 0xA5), 36);
}

TEST_F(BusTest, T1AndStatusBitZeroFollowLinePhase) {
    machine.cpu.p1 = 0x00;
    for (int32_t h = 0; h < CYCLES_PER_LINE; h++) {
        SCOPED_TRACE(h);
        machine.bus.h_clk = h;
        const bool t1_high = h == 17 || h == 18 || h == 19 || h == 20;
        EXPECT_EQ(read_t1(machine), t1_high ? 1 : 0);
        EXPECT_EQ(ext_read(machine, 0xA1) & 0x01, h <= 13 ? 1 : 0);
    }
}

struct BankCase {
    const char* why;
    int32_t mode;
    uint8_t value;
    uint8_t* expected;
};

TEST_F(BusTest, WriteP1StoresValueAndSwitchesBanks) {
    const BankCase cases[] = {
        {"2 KB: never switches", 1, 0x03, machine.rom.rom1},
        {"4 KB: bit 0 clear", 2, 0x00, machine.rom.rom1},
        {"4 KB: bit 0 set", 2, 0x01, machine.rom.rom2},
        {"4 KB: bit 1 ignored", 2, 0xFE, machine.rom.rom1},
        {"4 KB: bits 0 and 1 set", 2, 0x03, machine.rom.rom2},
        {"8 KB: bank 0", 3, 0x00, machine.rom.rom1},
        {"8 KB: bank 1", 3, 0x01, machine.rom.rom2},
        {"8 KB: bank 2", 3, 0xFE, machine.rom.rom3},
        {"8 KB: bank 3", 3, 0x03, machine.rom.rom4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        machine.rom.bank = c.mode;
        machine.rom.rom = c.mode == 1 ? machine.rom.rom1 : (c.expected == machine.rom.rom1 ? machine.rom.rom4 : machine.rom.rom1);  // start elsewhere
        write_p1(machine, c.value);
        EXPECT_EQ(machine.cpu.p1, c.value);
        EXPECT_EQ(machine.rom.rom, c.expected);
    }
}

// ------------------------------------------------ keyboard and controllers

using InputTest = MachineTest;

struct ScanCase {
    const char* why;
    uint8_t p1, p2;
    std::vector<int> held;
    uint8_t expected;
};

TEST_F(InputTest, KeyboardScanReportsHighestColumnOfSelectedRow) {
    const ScanCase cases[] = {
        {"row 0, column 1", 0x00, 0x00, {KEY_1}, 0xC0},
        {"higher column wins", 0x00, 0x00, {KEY_1, KEY_5}, 0x40},
        {"column 0 reads 7", 0x00, 0x00, {KEY_0}, 0xE0},
        {"column 7 reads 0", 0x00, 0x00, {KEY_7}, 0x00},
        {"row 3 with nothing held", 0xFB, 0x0B, {}, 0xFB},
        {"key of another row", 0x00, 0x0B, {KEY_1}, 0xFB},
        {"row 3, column 7, low bits kept", 0x00, 0x0B, {KEY_K}, 0x0B},
        {"row 5, column 6", 0x00, 0x05, {KEY_BACKSPACE}, 0x25},
        {"row bits come from bits 0-2 only", 0x00, 0xFA, {KEY_PLUS_PAD}, 0xEA},
        {"scan off", 0x04, 0x00, {KEY_1}, 0xF0},
        {"scan off keeps low bits", 0xFF, 0x0A, {KEY_W}, 0xFA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        release_host_keys();
        for (int k : c.held) key[k] = 1;
        machine.cpu.p1 = c.p1;
        machine.cpu.p2 = c.p2;
        EXPECT_EQ(read_P2(machine), c.expected);
        EXPECT_EQ(machine.cpu.p2, c.expected);  // the result stays in the latch
    }
}

TEST_F(InputTest, UnwiredMatrixPositionsNeverReadAsPressed) {
    // Every key down except the six wired to row 1, and entry 0 of key[] too
    // (the debugger can set it): row 1 columns 2 and 3, and rows 6 and 7,
    // find nothing.
    for (int i = 0; i < KEY_MAX; i++) key[i] = 1;
    for (int k : {KEY_8, KEY_9, KEY_SPACE, KEY_SLASH, KEY_L, KEY_P}) key[k] = 0;
    machine.cpu.p1 = 0x00;
    for (uint8_t row : {0x01, 0x06, 0x07}) {
        SCOPED_TRACE(int(row));
        machine.cpu.p2 = row;
        EXPECT_EQ(read_P2(machine), 0xF0 | row);
    }
    // With everything held, rows 6 and 7 still read as no key down.
    key[KEY_8] = key[KEY_9] = key[KEY_SPACE] = key[KEY_SLASH] = key[KEY_L] = key[KEY_P] = 1;
    for (uint8_t row : {0x06, 0x07}) {
        machine.cpu.p2 = row;
        EXPECT_EQ(read_P2(machine), 0xF0 | row);
    }
}

struct ChooseCase {
    const char* why;
    uint8_t p1, p2, expected;
};
constexpr ChooseCase CHOOSE_CASES[] = {
    {"row 1 reads controller 1", 0x18, 0x01, 0xFE},
    {"row 0 reads controller 2", 0x18, 0x00, 0xFD},
    {"row 2 reads controller 2", 0x18, 0x02, 0xFD},
    {"only p2 bits 0-2 count", 0x18, 0xF9, 0xFE},
    {"other p1 bits do not matter", 0xFB, 0x01, 0xFE},
    {"scan off reads controller 2", 0x1C, 0x01, 0xFD},
    {"after reset reads controller 2", 0xFF, 0x01, 0xFD},
    {"VDC selected: nothing on the bus", 0x10, 0x01, 0xFF},
    {"RAM selected: nothing on the bus", 0x08, 0x01, 0xFF},
    {"both selected: nothing on the bus", 0x00, 0x01, 0xFF},
};

TEST_F(InputTest, BusInputChoosesControllerByPorts) {
    machine.input.stick1_mode = 1;
    machine.input.stick2_mode = 2;
    key[KEY_UP] = 1;  // controller 1: up
    key[KEY_D] = 1;   // controller 2: right
    for (const auto& c : CHOOSE_CASES) {
        SCOPED_TRACE(c.why);
        machine.cpu.p1 = c.p1;
        machine.cpu.p2 = c.p2;
        EXPECT_EQ(in_bus(machine), c.expected);
    }
}

struct SourceCase {
    const char* why;
    int32_t mode;
    uint8_t expected;
};
constexpr SourceCase SOURCE_CASES[] = {
    {"disabled", 0, 0xFF},
    {"right-hand keys, up and down held", 1, 0xFA},
    {"left-hand keys, left and fire held", 2, 0xE7},
    {"joystick, none installed", 3, 0xFF},
    {"unknown source", 4, 0xFF},
    {"257 acts as 1", 257, 0xFA},
    {"258 acts as 2", 258, 0xE7},
    {"-1 is 255: unknown", -1, 0xFF},
    {"0x100 acts as 0", 0x100, 0xFF},
};

TEST_F(InputTest, ControllerValueComesFromLowByteOfSource) {
    key[KEY_UP] = key[KEY_DOWN] = 1;
    key[KEY_A] = key[KEY_SPACE] = 1;
    for (const auto& c : SOURCE_CASES) {
        SCOPED_TRACE(c.why);
        machine.input.stick1_mode = c.mode;
        machine.input.stick2_mode = c.mode;
        machine.cpu.p1 = 0x18;
        machine.cpu.p2 = 0x01;
        EXPECT_EQ(in_bus(machine), c.expected) << "controller 1";
        machine.cpu.p2 = 0x00;
        EXPECT_EQ(in_bus(machine), c.expected) << "controller 2";
    }
}

TEST_F(InputTest, OverrideReplacesEverySourceUntilCleared) {
    key[KEY_UP] = 1;
    key[KEY_W] = 1;
    machine.cpu.p1 = 0x18;
    machine.input.stick1 = 0xEF;
    for (int32_t mode : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE(mode);
        machine.input.stick1_mode = mode;
        machine.input.stick2_mode = mode;
        machine.cpu.p2 = 0x01;
        EXPECT_EQ(in_bus(machine), 0xEF);
        machine.cpu.p2 = 0x00;
        EXPECT_EQ(in_bus(machine), 0xEF);
    }
    machine.input.stick1_mode = 1;
    machine.input.stick2_mode = 2;
    machine.input.stick1 = 0;
    machine.cpu.p2 = 0x01;
    EXPECT_EQ(in_bus(machine), 0xFE);
    machine.cpu.p2 = 0x00;
    EXPECT_EQ(in_bus(machine), 0xFE);
    // The override is a controller value: it does not answer while the
    // controllers are off the bus.
    machine.input.stick1 = 0xEF;
    machine.cpu.p1 = 0x00;
    EXPECT_EQ(in_bus(machine), 0xFF);
}

// --------------------------------------------------------- the frame clock

using FrameClockTest = MachineTest;

TEST_F(FrameClockTest, FirstFrameDoesNoWorkAndLastsFiveThousandNineHundredSeventyOneCycles) {
    const int32_t first = machine.bus.frame;
    machine.cpu.xirq_en = 1;
    machine.cpu.count_on = 1;
    machine.cpu.pc = 0x123;
    key[KEY_ESC] = 1;  // the hot keys are not polled in this frame

    run_cycles(5970);
    EXPECT_EQ(machine.bus.frame, first);
    EXPECT_EQ(machine.bus.state, 0);
    EXPECT_EQ(machine.bus.master_clk, 5970);
    EXPECT_EQ(machine.cpu.pc, 0x123) << "no vertical blank interrupt";
    EXPECT_EQ(machine.cpu.timer, 0) << "no line counting";
    EXPECT_EQ(machine.vdc.last_line, 0) << "no drawing";
    EXPECT_EQ(machine.key_done, 0) << "no hot-key poll";

    tick(1);
    EXPECT_EQ(machine.bus.frame, first + 1);
    EXPECT_EQ(machine.bus.state, 1);
    EXPECT_EQ(machine.bus.master_clk, 1);

    // The first vertical blank work comes 5494 cycles into the next frame.
    machine.cpu.count_on = 0;
    run_cycles(5492);
    EXPECT_EQ(machine.bus.state, 1);
    EXPECT_EQ(machine.cpu.pc, 0x123);
    tick(1);
    EXPECT_EQ(machine.bus.master_clk, 5494);
    EXPECT_EQ(machine.bus.state, 2);
    EXPECT_EQ(machine.cpu.pc, EXT_IRQ_VECTOR);
    EXPECT_EQ(machine.key_done, 1);
}

TEST_F(FrameClockTest, FrameCountGoesBackToZeroAfterItsLastValue) {
    load_program({0x04, 0x00});  // JMP 000: a loop that never ends by itself
    machine.bus.frame = FRAME_COUNT_WRAP - 1;
    exec_frames(machine, 2);  // counts the two frame starts across the wrap
    EXPECT_EQ(machine.bus.frame, 1);
    EXPECT_EQ(frames_since(machine.bus, FRAME_COUNT_WRAP - 1), 2);
}

struct PhaseCase {
    const char* why;
    uint8_t state_in;
    int32_t master_in, cycles;
    uint8_t state_out;
    int32_t master_out;
    bool frame_started, vblank_work;
};
constexpr PhaseCase PHASE_CASES[] = {
    {"display part, 5493", 1, 5492, 1, 1, 5493, false, false},
    {"vertical blank at exactly 5494", 1, 5492, 2, 2, 5494, false, true},
    {"vertical blank entered late", 1, 5493, 2, 2, 5495, false, true},
    {"phase 2 below 5601", 2, 5599, 1, 2, 5600, false, false},
    {"phase 3 at 5601", 2, 5599, 2, 3, 5601, false, false},
    {"5970 is still the old frame", 3, 5969, 1, 3, 5970, false, false},
    {"frame start at 5971", 3, 5970, 1, 1, 1, true, false},
    {"frame start at 5972 leaves 2", 3, 5970, 2, 1, 2, true, false},
    {"frame start from phase 2", 2, 5970, 1, 1, 1, true, false},
    {"phase 0 skips the vertical blank", 0, 5493, 1, 0, 5494, false, false},
    {"phase 0 ends at the frame start", 0, 5970, 1, 1, 1, true, false},
};

TEST_F(FrameClockTest, PhasesChangeAtTheirCycles) {
    for (const auto& c : PHASE_CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        machine.cpu.xirq_en = 1;
        machine.cpu.pc = 0x200;
        machine.bus.state = c.state_in;
        machine.bus.master_clk = c.master_in;
        machine.vdc.last_line = 123;
        const int32_t first = machine.bus.frame;
        tick(c.cycles);
        EXPECT_EQ(machine.bus.state, c.state_out);
        EXPECT_EQ(machine.bus.master_clk, c.master_out);
        EXPECT_EQ(machine.bus.frame, first + (c.frame_started ? 1 : 0));
        EXPECT_EQ(machine.cpu.pc, c.vblank_work ? EXT_IRQ_VECTOR : 0x200);
        // A frame start rewinds the band; the vertical blank draws the rest
        // of the picture, all 250 lines; anything else draws nothing.
        const int32_t lines = c.frame_started ? 0 : c.vblank_work ? -1 : 123;
        if (lines >= 0) {
            EXPECT_EQ(machine.vdc.last_line, lines);
        } else {
            EXPECT_GE(machine.vdc.last_line, FB_HEIGHT);
        }
    }
}

TEST_F(FrameClockTest, VerticalBlankInterruptInterruptsRunningProgram) {
    // 0x000: EN I    0x001: JMP 0x001 (2 cycles)
    load_program({0x05, 0x04, 0x01});
    machine.bus.state = 1;
    machine.bus.master_clk = 5490;
    exec(machine);  // EN I: 5491
    exec(machine);  // JMP: 5493
    EXPECT_EQ(machine.cpu.pc, 0x001);
    exec(machine);  // JMP: 5495, the vertical blank
    EXPECT_EQ(machine.bus.state, 2);
    EXPECT_EQ(machine.cpu.pc, EXT_IRQ_VECTOR);
    EXPECT_EQ(machine.cpu.irq_ex, 1);
    EXPECT_EQ(machine.cpu.intRAM[8], 0x01) << "returns to the loop";
    EXPECT_EQ(machine.bus.master_clk, 5495) << "the entry costs no frame cycles";
}

struct PrescaleCase {
    const char* why;
    int32_t cycles;
    int instructions_per_tick;
};
constexpr PrescaleCase PRESCALE_CASES[] = {
    {"one-cycle instructions", 1, 32},
    {"two-cycle instructions", 2, 16},
};

TEST_F(FrameClockTest, TimerAdvancesOncePerThirtyTwoCycles) {
    for (const auto& c : PRESCALE_CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        machine.bus.master_count = 0;
        machine.cpu.timer_on = 1;
        for (int i = 1; i <= 3 * c.instructions_per_tick; i++) {
            tick(c.cycles);
            ASSERT_EQ(machine.cpu.timer, i / c.instructions_per_tick) << "after instruction " << i;
        }
    }
}

// One instruction end in the display part with the timer running, the
// timer/counter interrupt enabled and pc at 0x300.
struct TimerTickCase {
    const char* why;
    uint8_t count_on;
    int32_t master_clk, h_clk, master_count;
    uint8_t timer;
    int32_t cycles;
    int32_t count_after;
    uint8_t timer_after, t_flag_after;
    bool interrupt;  // the entry was made
};
constexpr TimerTickCase TIMER_TICK_CASES[] = {
    {"the surplus is carried and the overflow draws no band", 0, 3000, 0, 31, 0xFF, 2, 1, 0, 1, true},
    {"timer and counter both advance in one call", 1, 1000, 20, 31, 5, 1, 0, 7, 0, false},
};

TEST_F(FrameClockTest, TimerTicksCarryTheSurplus) {
    for (const TimerTickCase& c : TIMER_TICK_CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        machine.cpu.timer_on = 1;
        machine.cpu.tirq_en = 1;
        machine.bus.state = 1;
        machine.cpu.t_flag = 0;
        machine.cpu.pc = 0x300;
        machine.cpu.count_on = c.count_on;
        machine.bus.master_clk = c.master_clk;
        machine.bus.h_clk = c.h_clk;
        machine.bus.master_count = c.master_count;
        machine.cpu.timer = c.timer;
        tick(c.cycles);
        EXPECT_EQ(machine.bus.master_count, c.count_after);
        EXPECT_EQ(machine.cpu.timer, c.timer_after);
        EXPECT_EQ(machine.cpu.t_flag, c.t_flag_after);
        EXPECT_EQ(machine.cpu.pc, c.interrupt ? TIM_IRQ_VECTOR : 0x300);
        EXPECT_EQ(machine.cpu.irq_ex, c.interrupt ? 2 : 0);
        EXPECT_EQ(machine.vdc.last_line, 0) << "a timer tick draws no band";
    }
}

TEST_F(FrameClockTest, EventCounterCountsLinesOnlyInDisplayPart) {
    for (uint8_t phase = 0; phase < 4; phase++) {
        SCOPED_TRACE(int(phase));
        reset_machine();
        machine.cpu.count_on = 1;
        machine.bus.state = phase;
        machine.bus.master_clk = 100;
        run_cycles(10 * CYCLES_PER_LINE);
        EXPECT_EQ(machine.cpu.timer, phase == 1 ? 10 : 0);
        EXPECT_EQ(machine.bus.h_clk, 0);
    }
}

TEST_F(FrameClockTest, EventCounterCountsTheLineEndingAtVerticalBlank) {
    machine.cpu.count_on = 1;
    machine.bus.state = 1;
    machine.bus.master_clk = 5493;
    machine.bus.h_clk = 20;
    tick(1);  // a line end and the vertical blank in the same instruction
    EXPECT_EQ(machine.cpu.timer, 1);
    EXPECT_EQ(machine.bus.state, 2);
    run_cycles(3 * CYCLES_PER_LINE);
    EXPECT_EQ(machine.cpu.timer, 1);
}

TEST_F(FrameClockTest, CounterOverflowDrawsBandBeforeHandlerRuns) {
    load_program({0x00}, 0x100);  // NOP
    machine.cpu.pc = 0x100;
    machine.cpu.count_on = 1;
    machine.cpu.tirq_en = 1;
    machine.bus.state = 1;
    machine.bus.master_clk = 2000;
    machine.bus.h_clk = 20;
    machine.cpu.timer = 0xFF;
    exec(machine);
    EXPECT_EQ(machine.cpu.timer, 0);
    EXPECT_EQ(machine.cpu.t_flag, 1);
    ASSERT_EQ(machine.cpu.pc, TIM_IRQ_VECTOR) << "the handler has not run yet";
    // Cycle 2001 reaches frame-buffer line 2001 / 20 - 5 = 95.
    EXPECT_EQ(machine.vdc.last_line, 95);
    EXPECT_EQ(machine.vdc.clip_high, 95 * FB_WIDTH);
}


TEST_F(FrameClockTest, RunningTimerCountsCounterInterruptEntryCycles) {
    struct Case {
        const char* why;
        uint8_t enabled;
        int32_t count_after;
        uint8_t timer_after;
    };
    const Case cases[] = {
        {"entry taken: 1 + 2 cycles reach the prescaler", 1, 0, 1},
        {"entry refused: only the instruction's cycle", 0, 30, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset_machine();
        machine.cpu.timer_on = 1;
        machine.cpu.count_on = 1;
        machine.cpu.tirq_en = c.enabled;
        machine.bus.state = 1;
        machine.bus.master_clk = 1000;
        machine.bus.h_clk = 20;
        machine.bus.master_count = 29;
        machine.cpu.timer = 0xFF;
        tick(1);
        EXPECT_EQ(machine.bus.master_count, c.count_after);
        EXPECT_EQ(machine.cpu.timer, c.timer_after);
        EXPECT_EQ(machine.bus.master_clk, 1001) << "the entry never reaches the frame clock";
    }
}

TEST_F(FrameClockTest, FrameIsPresentedOnlyOutsideDebugMode) {
    for (int32_t debug_mode : {0, 1}) {
        SCOPED_TRACE(debug_mode);
        app_data.debug_mode = debug_mode;
        machine.vdc.coltab[0x01] = 0x01;  // presentation clears the collision state
        machine.bus.state = 3;
        machine.bus.master_clk = 5970;
        tick(1);
        EXPECT_EQ(machine.vdc.coltab[0x01], debug_mode ? 0x01 : 0x00);
    }
}

// -------------------------------------------------------- the speed limiter

void start_frames(int count) {
    for (int i = 0; i < count; i++) {
        machine.bus.state = 3;
        machine.bus.master_clk = CYCLES_PER_FRAME;
        tick(1);
    }
}

// A scripted wall clock: it moves only when a frame's work is charged to it
// or when the limiter sleeps. The sleeper may overshoot its deadline, as a
// real one does. Every reading at the end of a wait is recorded.
namespace fake_clock {
int64_t now_ns;
int64_t overshoot_ns;
int sleeps;
int64_t read() { return now_ns; }
void sleep_until(int64_t deadline) {
    sleeps++;
    if (deadline > now_ns) now_ns = deadline + overshoot_ns;
}
}  // namespace fake_clock

constexpr int64_t MS = 1000000;

class LimiterTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        saved_clock = limiter_clock;
        saved_sleep = limiter_sleep;
        saved_last = limiter_last_ns;
        limiter_clock = fake_clock::read;
        limiter_sleep = fake_clock::sleep_until;
        fake_clock::now_ns = 1000 * MS;
        fake_clock::overshoot_ns = 0;
        fake_clock::sleeps = 0;
        limiter_last_ns = 0;
    }
    void TearDown() override {
        limiter_clock = saved_clock;
        limiter_sleep = saved_sleep;
        limiter_last_ns = saved_last;
        MachineTest::TearDown();
    }
    // Starts one frame through the frame clock after `work_ns` of emulation
    // and returns the clock at the moment the frame starts.
    int64_t frame_after(int64_t work_ns) {
        fake_clock::now_ns += work_ns;
        start_frames(1);
        return fake_clock::now_ns;
    }
    LimiterClock saved_clock;
    LimiterSleep saved_sleep;
    int64_t saved_last;
};

TEST_F(LimiterTest, FrameStartsAreHeldFifteenMillisecondsApartOnTheWallClock) {
    app_data.limit = 1;  // debug_mode is 1: the limiter waits all the same
    struct Case {
        const char* why;
        int64_t work_ns;       // emulation time before each frame start
        int64_t overshoot_ns;  // how late the sleeper wakes
        int64_t gap_ns;        // expected distance between frame starts
    };
    const Case cases[] = {
        {"a quick frame waits out the rest of 15 ms", 2 * MS, 0, 15 * MS},
        {"no work at all", 0, 0, 15 * MS},
        {"14.999 ms of work still waits", 15 * MS - 1, 0, 15 * MS},
        {"a late wake-up is the new start: 15 ms from there", 2 * MS, 1 * MS, 16 * MS},
        {"a frame slower than 15 ms starts at once", 22 * MS, 0, 22 * MS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fake_clock::overshoot_ns = c.overshoot_ns;
        int64_t last = frame_after(c.work_ns);
        for (int i = 0; i < 5; i++) {
            const int64_t start = frame_after(c.work_ns);
            EXPECT_EQ(start - last, c.gap_ns) << "frame " << i;
            last = start;
        }
    }
}

TEST_F(LimiterTest, LateFrameIsNotMadeUp) {
    app_data.limit = 1;
    int64_t last = frame_after(2 * MS);
    // One frame 50 ms late: it starts at once ...
    const int64_t late = frame_after(50 * MS);
    EXPECT_EQ(late - last, 50 * MS);
    fake_clock::sleeps = 0;
    // ... and the frames after it keep the full 15 ms instead of starting
    // early to win the lost time back.
    last = late;
    for (int i = 0; i < 4; i++) {
        const int64_t start = frame_after(1 * MS);
        EXPECT_EQ(start - last, 15 * MS) << "frame " << i;
        last = start;
    }
    EXPECT_EQ(fake_clock::sleeps, 4);  // each of them slept, none polled
}

TEST_F(LimiterTest, WakingEarlySleepsAgainUntilTheDeadline) {
    // A sleep cut short (a signal) returns before the deadline: the limiter
    // reads the clock and sleeps again rather than starting the frame early.
    app_data.limit = 1;
    const int64_t first = frame_after(0);
    limiter_sleep = [](int64_t deadline) {
        fake_clock::sleeps++;
        fake_clock::now_ns += (deadline - fake_clock::now_ns + 1) / 2;
    };
    const int64_t next = frame_after(1 * MS);
    EXPECT_EQ(next - first, 15 * MS);
    EXPECT_GT(fake_clock::sleeps, 1);
}

TEST_F(LimiterTest, NoLimitRunsFramesWithoutWaiting) {
    app_data.limit = 0;
    const int32_t first = machine.bus.frame;
    start_frames(1000);
    EXPECT_EQ(machine.bus.frame, first + 1000);
    EXPECT_EQ(fake_clock::sleeps, 0);
}

// ------------------------------------------------ power-on state and run

using SystemTest = MachineTest;

TEST_F(SystemTest, InitSystemClearsMachineAndKeepsCountersLatchesAndFlags) {
    machine.vdc.last_line = 77;
    machine.bus.state = 2;
    machine.bus.master_clk = 4000;
    machine.bus.h_clk = 9;
    machine.cpu.timer = 0x42;
    machine.input.stick1 = 0xEF;
    for (int i = 0; i < 256; i++) machine.vdc.VDCwrite[i] = machine.bus.extRAM[i] = 0xA5;
    for (auto& b : machine.cpu.intRAM) b = 0x5A;
    machine.bus.frame = 1234;
    machine.bus.master_count = 17;
    machine.bus.y_latch = 9;
    machine.bus.x_latch = 10;
    machine.sound.sound_IRQ = 1;
    machine.key_done = 1;
    machine.key_debug = 1;

    init_system(machine);

    EXPECT_EQ(machine.vdc.last_line, 0);
    EXPECT_EQ(machine.bus.state, 0);
    EXPECT_EQ(machine.bus.master_clk, 0);
    EXPECT_EQ(machine.bus.h_clk, 0);
    EXPECT_EQ(machine.cpu.timer, 0);
    EXPECT_EQ(machine.input.stick1, 0);
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(machine.vdc.VDCwrite[i], 0) << i;
        ASSERT_EQ(machine.bus.extRAM[i], 0) << i;
    }
    for (int i = 0; i < 64; i++) ASSERT_EQ(machine.cpu.intRAM[i], 0) << i;

    EXPECT_EQ(machine.bus.frame, 1234);
    EXPECT_EQ(machine.bus.master_count, 17);
    EXPECT_EQ(machine.bus.y_latch, 9);
    EXPECT_EQ(machine.bus.x_latch, 10);
    EXPECT_EQ(machine.sound.sound_IRQ, 1);
    EXPECT_EQ(machine.key_done, 1);
    EXPECT_EQ(machine.key_debug, 1);
}

TEST_F(SystemTest, FailedJoystickStartMovesLeftKeysToRightKeys) {
    // No joystick can start in the headless test process.
    struct Case {
        const char* why;
        int32_t s1, s2, s1_after, s2_after;
        const char* output;
    };
    const Case cases[] = {
        {"joystick and left keys", 3, 2, 3, 1, "Hello\n"},
        {"left keys and joystick", 2, 3, 1, 3, "Hello\n"},
        {"two joysticks", 3, 3, 3, 3, "Hello\n"},
        {"259 is a joystick too", 259, 2, 259, 1, "Hello\n"},
        {"no joystick asked for", 1, 2, 1, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        app_data.stick1_mode = c.s1;
        app_data.stick2_mode = c.s2;
        EXPECT_EQ(capture_stdout(init_joystick), c.output);
        EXPECT_EQ(machine.input.stick1_mode, c.s1_after);
        EXPECT_EQ(machine.input.stick2_mode, c.s2_after);
        EXPECT_EQ(app_data.stick1_mode, c.s1_after);
        EXPECT_EQ(app_data.stick2_mode, c.s2_after);
    }
}

// run() ends the process; its output goes to a file the parent reads.
// The name depends on the test binary and the test, so that tests running at
// the same time (two builds, or two tests of one build) never share the file;
// the death test's child process, the same binary and test, finds the same name.
std::string run_output_path() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string self = n > 0 ? std::string(exe, static_cast<size_t>(n)) : "zorvic";
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    return testing::TempDir() + "zorvic_vm_run_" + std::to_string(std::hash<std::string>{}(self)) + "_" + test +
           ".txt";
}

[[noreturn]] void run_with_output_to_file() {
    const int out = open(run_output_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);  // the debugger meets end of input
    std::fflush(stdout);
    dup2(out, 1);
    dup2(in, 0);
    run();
}

using RunLoopDeathTest = MachineTest;

TEST_F(RunLoopDeathTest, RunawayEndsLoopInDebugger) {
    // 0x000: MOV R2,#10   0x002: DJNZ R2,0x002   0x004: SEL MB1   0x005: JMP 0xC01
    load_program({0xBA, 0x0A, 0xEA, 0x02, 0xF5, 0x84, 0x01});
    std::remove(run_output_path().c_str());
    EXPECT_EXIT(run_with_output_to_file(), testing::ExitedWithCode(0), "");
    const std::vector<uint8_t> bytes = read_file(run_output_path());
    const std::string out(bytes.begin(), bytes.end());
    // The guard reports the jump's address, then the debugger prompts.
    const size_t report = out.find("5 \n");
    ASSERT_NE(report, std::string::npos) << out;
    EXPECT_NE(out.find("> ", report), std::string::npos) << out;
}

TEST_F(RunLoopDeathTest, QuitWithoutDebugRequestExitsWithoutDebugger) {
    load_program({0x04, 0x00});  // JMP 0x000: would loop for ever
    machine.key_done = 1;
    std::remove(run_output_path().c_str());
    EXPECT_EXIT(run_with_output_to_file(), testing::ExitedWithCode(0), "");
    const std::vector<uint8_t> bytes = read_file(run_output_path());
    const std::string out(bytes.begin(), bytes.end());
    EXPECT_EQ(out.find("> "), std::string::npos) << out;
}

}  // namespace
