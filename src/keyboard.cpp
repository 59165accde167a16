// Placeholder: the input handling is being written.
#include "keyboard.h"

const int32_t key_map[48] = {};
uint8_t stick1;
uint8_t new_int;

uint8_t keyjoy1() { return 0xFF; }
uint8_t keyjoy2() { return 0xFF; }
void handle_key() {}
void init_keyboard() {}
void Set_Old_Int9() {}
