// Front end: the settings record, the command line, start-up, the ROM image
// files and the window program's host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "machine.h"

// The settings record. Seven 32-bit signed fields in this order; the command
// line is the only thing that fills it.
struct AppData {
    int32_t scanlines;    // 1 = 640x480 window with scanline presentation
    int32_t bank;         // cartridge bank mode: 0 none, 1 = 2 KB, 2 = 4 KB, 3 = 8 KB
    int32_t debug_mode;   // 1 = the debugger is, or is about to be, in control
    int32_t stick1_mode;  // source of controller 1 (0 off, 1 right keys, 2 left keys, 3 joystick)
    int32_t stick2_mode;  // source of controller 2, same values
    int32_t limit;        // 1 = frame rate held down by the speed limiter
    int32_t sound_en;     // 1 = sound emulated and played
};
extern AppData app_data;

// -sym=FILE: the debugger's labels (symbols.h). Empty without the option;
// set but empty when the option names no file.
extern std::optional<std::string> symbol_file;

// -trace=FILE: every instruction of the run traced to FILE (trace.h). Empty
// without the option; set but empty when the option names no file.
extern std::optional<std::string> trace_file;

// The settings before the command line changes them: no scanlines, no bank
// yet, the run loop in control, right-hand keys for controller 1 and
// left-hand keys for controller 2, the speed limiter on, sound on.
AppData default_settings();

// Name of the BIOS image, looked up in the working directory unless the
// option -bios=FILE names another file.
inline constexpr const char* BIOS_FILE_NAME = "zorvicrom.bin";
extern std::string bios_path;  // the file load_bios reads: BIOS_FILE_NAME or the -bios= value

// The program's one machine, run by the window program, headless, the
// debugger and the features above them.
extern Machine machine;

// The window program's answers to the machine (host.h): the library's keys,
// the audio stream, and at each frame start the speed limiter and the
// presentation into the window.
Host window_host();

// The images from their files into the machine, with the load messages.
void load_bios();                  // ends the process (status 1) when bios_path cannot be opened
void load_cart(const char* path);  // ends the process (status 1) on open failure or a bad size
int32_t filesize(FILE* f);         // size in bytes; the file position is kept

// The run loop, then the way out: text mode, the debugger when it was asked
// for, the display and sound closed, the process ended.
[[noreturn]] void run();

// The cartridge bank the selected image holds: 0 for a 2 KB cartridge,
// 0-1 for 4 KB, 0-3 for 8 KB, in the order of the cartridge file.
int cart_bank_selected();

// The command-line walk: starts app_data from default_settings() and fills
// it, and bios_path; the cartridge path (last non-option argument) goes to
// cart_path.
void parse_args(int argc, char** argv, std::string& cart_path);

// A number as the standard formatted scan reads "%d" (base 10) or "%x"
// (base 16): leading white space, an optional sign, for base 16 an optional
// 0x, then digits up to the first character that is not one; the rest of the
// text is ignored. Values wrap to 32 bits. False, with out unchanged, when no
// number is there (a null text included).
bool scan_number(const char* text, int base, int32_t& out);

// The one way the process ends: the exit tasks are finished and standard
// output flushed. The status is the one given (0 a normal end, 1 a failure
// already reported), but 1 when an exit task or a write to standard output
// failed, and 128 + the signal's number when a termination signal ended it.
[[noreturn]] void end_process(int status);

// The whole program: banner, usage, start-up, then the debugger or the run
// loop. Never returns; every path ends through end_process.
[[noreturn]] void zorvic_main(int argc, char** argv);
