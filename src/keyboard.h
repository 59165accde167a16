// Host input: the console keyboard matrix table, the keyboard controllers,
// the hot keys and the library's keyboard handler.
#pragma once

#include <cstdint>

extern const int32_t key_map[48];  // matrix rows 0..5 of 8 columns: host key constants
extern uint8_t stick1;             // controller override, 0 = off
extern uint8_t new_int;            // 1 while our keyboard handler is installed

uint8_t keyjoy1();  // right-hand controls: arrows and right shift
uint8_t keyjoy2();  // left-hand controls: W A S D and space
void handle_key();  // hot keys, once per frame
void init_keyboard();
void Set_Old_Int9();
