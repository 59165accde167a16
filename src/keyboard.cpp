// Host input: the keyboard matrix table, the two sets of keyboard controls
// and the emulator's hot keys. The host keyboard is seen only through the
// library's key-state array `key`, one entry per test; the library's input
// thread writes it, so no two tests need to agree.
#include "keyboard.h"

#include <allegro.h>

#include <cstdio>

#include "cpu.h"
#include "vmachine.h"

// The console keyboard, 6 rows of 8 columns. An entry of 0 is a position
// with no host key: it tests key[0], which belongs to no key and so never
// reads as pressed.
const int32_t key_map[48] = {
    KEY_0,        KEY_1,        KEY_2,     KEY_3,      KEY_4, KEY_5, KEY_6,         KEY_7,      // row 0
    KEY_8,        KEY_9,        0,         0,          KEY_SPACE, KEY_SLASH, KEY_L, KEY_P,      // row 1
    KEY_PLUS_PAD, KEY_W,        KEY_E,     KEY_R,      KEY_T, KEY_U, KEY_I,         KEY_O,      // row 2
    KEY_Q,        KEY_S,        KEY_D,     KEY_F,      KEY_G, KEY_H, KEY_J,         KEY_K,      // row 3
    KEY_A,        KEY_Z,        KEY_X,     KEY_C,      KEY_V, KEY_B, KEY_M,         KEY_STOP,   // row 4
    KEY_MINUS,    KEY_ASTERISK, KEY_COLON, KEY_EQUALS, KEY_Y, KEY_N, KEY_BACKSPACE, KEY_ENTER,  // row 5
};

uint8_t stick1;   // controller override, cleared by init_system and the debugger
uint8_t new_int;  // 1 while init_keyboard's handler is installed

namespace {

struct KeyControls {
    int up, right, down, left, fire;
};

// Opposite directions held together clear both bits, as the console's
// switches would both close.
uint8_t read_controls(const KeyControls& k) {
    uint8_t value = 0xFF;
    if (key[k.up]) value &= static_cast<uint8_t>(~STICK_UP);
    if (key[k.right]) value &= static_cast<uint8_t>(~STICK_RIGHT);
    if (key[k.down]) value &= static_cast<uint8_t>(~STICK_DOWN);
    if (key[k.left]) value &= static_cast<uint8_t>(~STICK_LEFT);
    if (key[k.fire]) value &= static_cast<uint8_t>(~STICK_FIRE);
    return value;
}

constexpr KeyControls RIGHT_HAND = {KEY_UP, KEY_RIGHT, KEY_DOWN, KEY_LEFT, KEY_RSHIFT};
constexpr KeyControls LEFT_HAND = {KEY_W, KEY_D, KEY_S, KEY_A, KEY_SPACE};

}  // namespace

uint8_t keyjoy1() { return read_controls(RIGHT_HAND); }

uint8_t keyjoy2() { return read_controls(LEFT_HAND); }

// Polled once per frame. The three keys are independent, and each acts on
// every frame in which it is held.
void handle_key() {
    if (key[KEY_ESC]) key_done = 1;
    // Reset of the CPU alone: memory, VDC registers, frame timing and the
    // selected bank stay as they are, as with the console's reset button.
    if (key[KEY_F5]) init_cpu();
    if (key[KEY_F4]) {
        key_debug = 1;
        key_done = 1;
    }
}

void init_keyboard() {
    key_done = 0;
    if (install_keyboard() != 0) {
        // Without the handler no key reaches the machine, the hot keys
        // included; say so instead of leaving a window that ignores the user.
        std::printf("Could not install the keyboard handler: %s\n", allegro_error);
        return;
    }
    new_int = 1;
}

void Set_Old_Int9() {
    remove_keyboard();
    new_int = 0;
}
