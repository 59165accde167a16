// Host input: the console keyboard matrix table, the keyboard controllers,
// the hot keys and the library's keyboard handler.
#pragma once

#include <cstdint>

// Controller bits, active low: a clear bit is a pressed direction or fire.
inline constexpr uint8_t STICK_UP = 0x01;
inline constexpr uint8_t STICK_RIGHT = 0x02;
inline constexpr uint8_t STICK_DOWN = 0x04;
inline constexpr uint8_t STICK_LEFT = 0x08;
inline constexpr uint8_t STICK_FIRE = 0x10;

extern const int32_t key_map[48];  // matrix rows 0..5 of 8 columns: host key constants
extern uint8_t stick1;             // controller override, 0 = off
extern uint8_t new_int;            // 1 while our keyboard handler is installed

uint8_t keyjoy1();  // right-hand controls: arrows and right shift
uint8_t keyjoy2();  // left-hand controls: W A S D and space
void handle_key();  // hot keys, once per frame
void init_keyboard();
void Set_Old_Int9();
