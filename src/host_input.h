// The window program's input: the library's keyboard handler and joystick,
// and the library's key-state array mapped by name onto the machine's keys.
#pragma once

#include <cstdint>

#include "machine.h"

extern uint8_t new_int;  // 1 while our keyboard handler is installed

void init_keyboard();
void Set_Old_Int9();

// The library's key constant for each of the machine's keys.
int allegro_key(InputKey k);

// The machine's input from a key-state array in the library's numbering
// (the library's own, or one a front end keeps): every key, and the
// joystick when a controller reads it.
void input_from_keys(const volatile char* keys, Input& in);

// Host::poll_input of the window program: the library's key array as it
// stands with the timeline's keys (headless.h), and the first joystick.
void poll_library_input(void* context, Input& in);

// A key of the library's numbering held on the keyboard or by the timeline.
bool host_key_down(int k);

// From now on the keyboard is read only at frame starts (latch_keys):
// between two, the machine sees the keys as they were at the last one.
void hold_keys_per_frame();
void latch_keys();  // at a frame start; nothing unless hold_keys_per_frame was called

// The machine's keys as host_key_down sees them now.
void keys_down(uint8_t down[INPUT_KEYS]);

// With a controller on the joystick (source 3 by its low 8 bits): installs
// the joystick and, when there is none, says "Hello" and moves the
// left-hand keys over to the right-hand controls. The modes are taken from
// and written back to the settings and the machine's input.
void init_joystick();
