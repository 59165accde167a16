// Host input: the keyboard matrix table, the keyboard controls, the hot keys
// and the keyboard handler's installation.
#include <allegro.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "cpu.h"
#include "keyboard.h"
#include "keys_test.h"
#include "test_machine.h"
#include "vmachine.h"

namespace {

class KeyboardTest : public KeysReleasedTest {
protected:
    static void hold(const std::vector<int>& keys) {
        release_host_keys();
        for (int k : keys) key[k] = 1;
    }
};

struct MapCase {
    int row, col, host_key;
};

// Positions checked against the console's keyboard layout: the corners, the
// two positions with no key, the keys that also drive the left-hand
// controls, and the keys whose names are easy to mix up.
constexpr MapCase MAP_CASES[] = {
    {0, 0, KEY_0},        {0, 7, KEY_7},        {1, 0, KEY_8},         {1, 1, KEY_9},
    {1, 2, 0},            {1, 3, 0},            {1, 4, KEY_SPACE},     {1, 5, KEY_SLASH},
    {1, 6, KEY_L},        {1, 7, KEY_P},        {2, 0, KEY_PLUS_PAD},  {2, 1, KEY_W},
    {2, 7, KEY_O},        {3, 0, KEY_Q},        {3, 1, KEY_S},         {3, 2, KEY_D},
    {3, 7, KEY_K},        {4, 0, KEY_A},        {4, 7, KEY_STOP},      {5, 0, KEY_MINUS},
    {5, 1, KEY_ASTERISK}, {5, 2, KEY_COLON},    {5, 3, KEY_EQUALS},    {5, 4, KEY_Y},
    {5, 5, KEY_N},        {5, 6, KEY_BACKSPACE}, {5, 7, KEY_ENTER},
};

TEST_F(KeyboardTest, MatrixPositionsNameTheirHostKeys) {
    for (const MapCase& c : MAP_CASES) {
        SCOPED_TRACE(::testing::Message() << "row " << c.row << " column " << c.col);
        EXPECT_EQ(allegro_key(static_cast<InputKey>(key_map[c.row * 8 + c.col])), c.host_key);
    }
}

// Every position but the two empty ones has its own host key, so no host
// key stands for two matrix positions and every entry is a valid index.
TEST_F(KeyboardTest, MatrixKeysAreDistinctAndInRange) {
    std::set<int32_t> seen;
    for (int i = 0; i < 48; i++) {
        SCOPED_TRACE(::testing::Message() << "entry " << i);
        if (i == 10 || i == 11) continue;  // row 1 columns 2 and 3
        const int host = allegro_key(static_cast<InputKey>(key_map[i]));
        EXPECT_GT(host, 0);
        EXPECT_LT(host, KEY_MAX);
        EXPECT_TRUE(seen.insert(host).second) << "host key " << host << " used twice";
    }
}

struct ControlsCase {
    const char* why;
    std::vector<int> held;
    uint8_t right_hand, left_hand;  // keyjoy1, keyjoy2
};

const ControlsCase CONTROLS_CASES[] = {
    {"nothing held", {}, 0xFF, 0xFF},
    {"up arrow", {KEY_UP}, 0xFE, 0xFF},
    {"right arrow", {KEY_RIGHT}, 0xFD, 0xFF},
    {"down arrow", {KEY_DOWN}, 0xFB, 0xFF},
    {"left arrow", {KEY_LEFT}, 0xF7, 0xFF},
    {"right shift fires", {KEY_RSHIFT}, 0xEF, 0xFF},
    {"left shift is not a fire button", {KEY_LSHIFT}, 0xFF, 0xFF},
    {"up and down together clear both", {KEY_UP, KEY_DOWN}, 0xFA, 0xFF},
    {"all five right-hand keys", {KEY_UP, KEY_RIGHT, KEY_DOWN, KEY_LEFT, KEY_RSHIFT}, 0xE0, 0xFF},
    {"W is up", {KEY_W}, 0xFF, 0xFE},
    {"D is right", {KEY_D}, 0xFF, 0xFD},
    {"S is down", {KEY_S}, 0xFF, 0xFB},
    {"A is left", {KEY_A}, 0xFF, 0xF7},
    {"space fires", {KEY_SPACE}, 0xFF, 0xEF},
    {"A and D together clear both", {KEY_A, KEY_D}, 0xFF, 0xF5},
    {"both sets at once are independent", {KEY_LEFT, KEY_RSHIFT, KEY_W, KEY_SPACE}, 0xE7, 0xEE},
    {"keypad arrows and other letters do nothing", {KEY_8_PAD, KEY_2_PAD, KEY_Q, KEY_E, KEY_ENTER}, 0xFF, 0xFF},
};

TEST_F(KeyboardTest, KeyboardControlsClearTheirBits) {
    for (const ControlsCase& c : CONTROLS_CASES) {
        SCOPED_TRACE(c.why);
        hold(c.held);
        poll_input(machine);
        EXPECT_EQ(keyjoy1(machine.input), c.right_hand);
        EXPECT_EQ(keyjoy2(machine.input), c.left_hand);
    }
}

struct HotKeyCase {
    const char* why;
    std::vector<int> held;
    bool done, debug, reset;
};

const HotKeyCase HOT_KEY_CASES[] = {
    {"no hot key", {}, false, false, false},
    {"keys of the console change nothing", {KEY_1, KEY_ENTER, KEY_SPACE, KEY_F1}, false, false, false},
    {"Esc quits", {KEY_ESC}, true, false, false},
    {"F5 resets the CPU alone", {KEY_F5}, false, false, true},
    {"F4 asks for the debugger", {KEY_F4}, true, true, false},
    {"Esc and F4 end in the debugger", {KEY_ESC, KEY_F4}, true, true, false},
    {"Esc with F5 resets and quits", {KEY_ESC, KEY_F5}, true, false, true},
    {"all three", {KEY_ESC, KEY_F5, KEY_F4}, true, true, true},
};

TEST_F(KeyboardTest, HotKeys) {
    for (const HotKeyCase& c : HOT_KEY_CASES) {
        SCOPED_TRACE(c.why);
        machine.key_done = 0;
        machine.key_debug = 0;
        machine.cpu.pc = 0x234;
        machine.cpu.f1 = 1;
        machine.cpu.acc = 0x5C;
        machine.cpu.xirq_en = 1;
        machine.cpu.intRAM[0x30] = 0x77;
        hold(c.held);

        handle_key(machine);

        EXPECT_EQ(machine.key_done, c.done ? 1 : 0);
        EXPECT_EQ(machine.key_debug, c.debug ? 1 : 0);
        if (c.reset) {
            EXPECT_EQ(machine.cpu.pc, 0);
            EXPECT_EQ(machine.cpu.xirq_en, 0);
            EXPECT_EQ(machine.cpu.p1, 0xFF);
        } else {
            EXPECT_EQ(machine.cpu.pc, 0x234);
            EXPECT_EQ(machine.cpu.xirq_en, 1);
        }
        // A reset from the keyboard keeps what the CPU reset leaves alone.
        EXPECT_EQ(machine.cpu.f1, 1);
        EXPECT_EQ(machine.cpu.acc, 0x5C);
        EXPECT_EQ(machine.cpu.intRAM[0x30], 0x77);
    }
}

// A hot key acts on every frame in which it is held, not once per press,
// and releasing Esc does not undo the stop.
TEST_F(KeyboardTest, HeldHotKeyActsEveryFrame) {
    hold({KEY_F5});
    for (int frame_no = 0; frame_no < 3; frame_no++) {
        SCOPED_TRACE(frame_no);
        machine.cpu.pc = 0x100 + frame_no;
        handle_key(machine);
        EXPECT_EQ(machine.cpu.pc, 0);
    }
    hold({KEY_ESC});
    handle_key(machine);
    release_host_keys();
    handle_key(machine);
    EXPECT_EQ(machine.key_done, 1);
}

// No keyboard can be installed without a system driver, which is exactly
// the failure case: the stop flag is still cleared, the handler is not
// marked installed, and the user is told the keys will not work.
TEST_F(KeyboardTest, KeyboardHandlerInstallAndRemove) {
    machine.key_done = 1;
    new_int = 0;
    std::string out = capture_stdout(init_keyboard);
    EXPECT_EQ(machine.key_done, 0);
    EXPECT_EQ(new_int, 0);
    EXPECT_NE(out.find("Could not install the keyboard handler"), std::string::npos) << out;

    new_int = 1;
    Set_Old_Int9();
    EXPECT_EQ(new_int, 0);
    Set_Old_Int9();  // removing a handler that is not there does nothing
    EXPECT_EQ(new_int, 0);
}

}  // namespace
