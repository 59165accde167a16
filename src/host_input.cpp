// The window program's input. The host keyboard is seen only through the
// library's key-state array `key`, one entry per test; the library's input
// thread writes it, so no two tests need to agree.
#include "host_input.h"

#include <allegro.h>

#include <cstdio>

#include "headless.h"
#include "keyboard.h"
#include "main.h"

uint8_t new_int;  // 1 while init_keyboard's handler is installed

namespace {

// In InputKey order.
constexpr int ALLEGRO_KEYS[INPUT_KEYS] = {
    KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9,
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
    KEY_SPACE, KEY_ENTER, KEY_BACKSPACE, KEY_SLASH, KEY_MINUS, KEY_ASTERISK, KEY_COLON, KEY_EQUALS, KEY_STOP,
    KEY_PLUS_PAD, KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_RSHIFT,
    KEY_ESC, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F12,
};

bool reads_joystick(const Input& in) {
    return (in.stick1_mode & 0xFF) == SOURCE_JOYSTICK || (in.stick2_mode & 0xFF) == SOURCE_JOYSTICK;
}

uint8_t joystick_value() {
    // With no joystick installed the library keeps joy[0] zeroed, so this
    // reads as nothing pressed.
    poll_joystick();
    const JOYSTICK_INFO& j = joy[0];
    uint8_t v = NOTHING_PRESSED;
    if (j.stick[0].axis[1].d1) v &= static_cast<uint8_t>(~STICK_UP);
    if (j.stick[0].axis[0].d2) v &= static_cast<uint8_t>(~STICK_RIGHT);
    if (j.stick[0].axis[1].d2) v &= static_cast<uint8_t>(~STICK_DOWN);
    if (j.stick[0].axis[0].d1) v &= static_cast<uint8_t>(~STICK_LEFT);
    if (j.button[0].b) v &= static_cast<uint8_t>(~STICK_FIRE);
    return v;
}

}  // namespace

int allegro_key(InputKey k) { return k < INPUT_KEYS ? ALLEGRO_KEYS[k] : 0; }

void input_from_keys(const volatile char* keys, Input& in) {
    for (int k = 0; k < INPUT_KEYS; k++) in.down[k] = keys[ALLEGRO_KEYS[k]] ? 1 : 0;
    if (reads_joystick(in)) in.joystick = joystick_value();
}

namespace {

bool per_frame = false;
char latched[KEY_MAX];  // the keyboard at the last frame start, while per_frame

}  // namespace

bool host_key_down(int k) {
    return k > 0 && k < KEY_MAX && ((per_frame ? latched[k] : key[k]) || timeline_keys[k]);
}

void hold_keys_per_frame() {
    per_frame = true;
    latch_keys();
}

void latch_keys() {
    if (!per_frame) return;
    for (int k = 0; k < KEY_MAX; k++) latched[k] = key[k];
}

void keys_down(uint8_t down[INPUT_KEYS]) {
    for (int k = 0; k < INPUT_KEYS; k++) down[k] = host_key_down(ALLEGRO_KEYS[k]) ? 1 : 0;
}

void poll_library_input(void*, Input& in) {
    for (int k = 0; k < INPUT_KEYS; k++) in.down[k] = host_key_down(ALLEGRO_KEYS[k]) ? 1 : 0;
    if (reads_joystick(in)) in.joystick = joystick_value();
}

void init_keyboard() {
    machine.key_done = 0;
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

void init_joystick() {
    // The controller sources count by their low 8 bits (as in in_bus), so a
    // controller that will read the joystick always finds it installed.
    const int s1 = app_data.stick1_mode & 0xFF;
    const int s2 = app_data.stick2_mode & 0xFF;
    if (s1 == SOURCE_JOYSTICK || s2 == SOURCE_JOYSTICK) {
        install_joystick(JOY_TYPE_AUTODETECT);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // Re-initialising after the install is the library's way to learn
        // whether a joystick is really there.
        const int failed = initialise_joystick();
#pragma GCC diagnostic pop
        // On some hosts the start-up succeeds with no joystick in it: that
        // is the same failure for the player, and gets the same fall-back.
        if (failed != 0 || num_joysticks == 0) {
            std::printf("Hello\n");
            // No joystick: the left-hand keys move over to the right-hand
            // controls; a joystick controller stays and reads nothing pressed.
            if (s1 == SOURCE_LEFT_KEYS) app_data.stick1_mode = SOURCE_RIGHT_KEYS;
            if (s2 == SOURCE_LEFT_KEYS) app_data.stick2_mode = SOURCE_RIGHT_KEYS;
        }
    }
    machine.input.stick1_mode = app_data.stick1_mode;
    machine.input.stick2_mode = app_data.stick2_mode;
}
