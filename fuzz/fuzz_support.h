// Shared by the fuzz targets: the library started headless, quiet standard
// output, a private scratch folder, and the machine brought to a known state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"

// Starts the library with no display, keyboard or sound, points `screen` at a
// 640x480 memory bitmap so frames can be presented, and sends standard output
// into memory, where fuzz_check_output() looks at it. Safe to call more than
// once.
void fuzz_start_headless();

// What standard output may hold. Ascii: the texts are all the program's own
// (no command echoes its input), so every byte is printable ASCII or a line
// end; anything else means a text came from the wrong memory.
// NoControlBytes: texts that show words of a file (symbol names), which may
// hold any byte past 0x7f but no control byte save the line end.
enum class FuzzText { Ascii, NoControlBytes };

// Checks what the emulator wrote to standard output since the last call.
// Aborts on a fault, then forgets the output.
void fuzz_check_output(FuzzText allowed = FuzzText::Ascii);

// The bytes written to standard output since the last fuzz_check_output(),
// flushed first; valid until the next write.
const char* fuzz_output(size_t* size);

// Checks one instruction line made by disasm_line for addr, which returned
// bytes: the address in four hex digits, the opcode and (for two bytes) the
// operand, the line end last and nothing cut. Aborts on a fault.
void fuzz_check_disasm_line(uint16_t addr, const char* line, int bytes);

// The pieces of size bytes at text between the bytes of `separators`.
// keep_empty: every piece, also the empty ones (lines, which a final line end
// ends, so none comes after it); else only the non-empty ones (words).
std::vector<std::string> fuzz_split(const char* text, size_t size, const char* separators, bool keep_empty);

// A folder of this process's own, removed with its files at exit.
const std::string& fuzz_scratch_dir();

// Writes bytes to a file in the scratch folder and returns its path.
std::string fuzz_write_scratch(const char* name, const uint8_t* data, size_t size);

// Settings as a quiet run wants them: no limiter, no sound, no joystick,
// debug mode (nothing presented until the caller clears it).
void fuzz_quiet_settings();

// The machine at power-on on the images it holds (every field of the state
// list cleared first, so nothing of an earlier input is left over), run by
// the window program's host with no window, every host key released and no
// stop pending.
void fuzz_reset_machine();

// The machine as an engine leaves it: every field of the machine's state
// list (state.h), as save_state writes it, and the run-loop flags.
struct MachineState {
    std::vector<uint8_t> fields;
    uint8_t key_done = 0, key_debug = 0;
};

// Takes the state into s; no allocation once s has held a state.
void fuzz_take_state(MachineState& s);

// Aborts, naming the first field that differs, unless a and b are the same
// machine; `what` says where they were taken.
void fuzz_expect_same_state(const MachineState& a, const MachineState& b, const char* what);
