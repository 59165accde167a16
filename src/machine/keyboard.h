// The console's hands: the keyboard matrix, the two controllers and the hot
// keys, read from the input the host sets (Machine::input). The keys are
// known by name, so every front end maps its own keys onto the same ones.
#pragma once

#include <cstdint>

#include "machine.h"

// Controller bits, active low: a clear bit is a pressed direction or fire.
inline constexpr uint8_t STICK_UP = 0x01;
inline constexpr uint8_t STICK_RIGHT = 0x02;
inline constexpr uint8_t STICK_DOWN = 0x04;
inline constexpr uint8_t STICK_LEFT = 0x08;
inline constexpr uint8_t STICK_FIRE = 0x10;
inline constexpr uint8_t NOTHING_PRESSED = 0xFF;  // a controller value with nothing down

// Controller sources, the low 8 bits of stick1_mode / stick2_mode.
inline constexpr int SOURCE_RIGHT_KEYS = 1;
inline constexpr int SOURCE_LEFT_KEYS = 2;
inline constexpr int SOURCE_JOYSTICK = 3;

inline constexpr int MATRIX_ROWS = 6;  // rows 0..5 are wired; row numbers 6 and 7 select nothing
inline constexpr int MATRIX_COLUMNS = 8;

extern const uint8_t key_map[MATRIX_ROWS * MATRIX_COLUMNS];  // rows of 8 columns: InputKey, IK_NONE unwired

// The name of each key (the README's key table): 0-9, A-Z, Space, Enter,
// Backspace, Slash, Minus, Asterisk, Colon, Equals, Stop, PadPlus, Up, Down,
// Left, Right, RShift, Esc, F2, F3, F4, F5, F12.
const char* input_key_name(InputKey k);
// The key of a name, in any case; IK_NONE when there is none.
InputKey input_key_by_name(const char* name);

uint8_t keyjoy1(const Input& in);  // right-hand controls: arrows and right shift
uint8_t keyjoy2(const Input& in);  // left-hand controls: W A S D and space
// A controller's value from its source (low 8 bits count; anything but
// 1..3 reads as nothing pressed).
uint8_t controller_value(const Input& in, int source);
// The highest column of the row whose key is held, or -1.
int matrix_column(const Input& in, int row);

// The host brings the input up to date, when it asked to be asked.
inline void poll_input(Machine& m) {
    if (m.host.poll_input) m.host.poll_input(m.host.context, m.input);
}

void handle_key(Machine& m);  // hot keys, once per frame at the vertical blank
