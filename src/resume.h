// "c" in the debugger: the machine runs again, in real time in the window,
// or headless under -headless.
#pragma once

#include <cstdint>
#include <string>

#include "machine.h"

// Runs the machine as the command line set it up (presentation, sound,
// speed limiter) until it stops, then prints one line saying why and where.
// In the window: opens it (graphics mode, palette, keyboard) and reopens the
// sound; F4, a breakpoint, a watchpoint or the runaway guard come back here,
// to text mode; Esc or the window's close button end the process as the run
// loop does; when the graphics mode cannot be set, says so and returns at
// once. Under -headless no window, keyboard or sound device is touched:
// frames go to the memory screen and sound to the -wav listener, and the end
// of -frames or the timeline's "end" come back here as well.
void resume_run();

// "Stopped: the program counter reached c81, past the cartridge's end (last
// instruction at 40d)": the one text of a runaway stop, wherever it is told.
std::string runaway_line(uint16_t pc, uint16_t last);
// Writes the machine's pending runaway note (Machine::runaway_note) to
// standard error and clears it; false when nothing is pending.
bool report_runaway(Machine& m);
