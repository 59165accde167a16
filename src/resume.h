// "c" in the debugger: the machine runs again in real time in the window.
#pragma once

// Opens the window (graphics mode, palette, keyboard), reopens the sound,
// and runs the machine as the command line set it up (presentation, sound,
// speed limiter) until it stops. F4, a breakpoint, a watchpoint or the
// runaway guard come back here, to text mode, after one line saying why and
// where. Esc or the window's close button end the process as the run loop
// does. When the graphics mode cannot be set, says so and returns at once.
void resume_in_window();
