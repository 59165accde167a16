// Shared by the fuzz targets: the library started headless, quiet standard
// output, a private scratch folder, and the machine brought to a known state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Starts the library with no display, keyboard or sound, points `screen` at a
// 640x480 memory bitmap so frames can be presented, and sends standard output
// into memory, where fuzz_check_output() looks at it. Safe to call more than
// once.
void fuzz_start_headless();

// Checks what the emulator wrote to standard output since the last call: the
// texts are all the program's own (no command echoes its input), so every
// byte is printable ASCII or a line end; anything else means a text came from
// the wrong memory. Aborts on a fault, then forgets the output.
void fuzz_check_output();

// Checks one instruction line made by disasm_line for addr, which returned
// bytes: the address in four hex digits, the opcode and (for two bytes) the
// operand, the line end last and nothing cut. Aborts on a fault.
void fuzz_check_disasm_line(uint16_t addr, const char* line, int bytes);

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
