// Shared by the fuzz targets: the library started headless, quiet standard
// output, a private scratch folder, and the machine brought to a known state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Starts the library with no display, keyboard or sound, points `screen` at a
// 640x480 memory bitmap so frames can be presented, and sends standard output
// to /dev/null (the emulator prints a line per disassembled instruction).
// Safe to call more than once.
void fuzz_start_headless();

// A folder of this process's own, removed with its files at exit.
const std::string& fuzz_scratch_dir();

// Writes bytes to a file in the scratch folder and returns its path.
std::string fuzz_write_scratch(const char* name, const uint8_t* data, size_t size);

// Settings as a quiet run wants them: no limiter, no sound, no joystick,
// debug mode (nothing presented until the caller clears it).
void fuzz_quiet_settings();

// Frame and collision buffers present (the debugger's "q" releases them),
// CPU and machine at reset, every host key released.
void fuzz_reset_machine();
