// Front end: the settings record, the command line, start-up, the ROM images
// and the cartridge bank rule.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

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

// Program memory: four complete images, one per cartridge bank, each with its
// own copy of the BIOS, so a bank switch is one pointer store.
inline constexpr int ROM_IMAGE_SIZE = 5120;  // bytes per bank image
inline constexpr int BIOS_SIZE = 1024;       // BIOS at image bytes 0..1023
inline constexpr int CART_BANK_SIZE = 2048;  // one cartridge bank at 1024..3071
inline constexpr int CART_BASE = 1024;       // image offset of the cartridge bank

extern uint8_t rom1[ROM_IMAGE_SIZE];
extern uint8_t rom2[ROM_IMAGE_SIZE];
extern uint8_t rom3[ROM_IMAGE_SIZE];
extern uint8_t rom4[ROM_IMAGE_SIZE];
extern uint8_t* rom;  // image of the selected bank; null until load_cart selects one

// Name of the BIOS image, looked up in the working directory unless the
// option -bios=FILE names another file.
inline constexpr const char* BIOS_FILE_NAME = "zorvicrom.bin";
extern std::string bios_path;  // the file load_bios reads: BIOS_FILE_NAME or the -bios= value

void load_bios();                  // ends the process (status 1) when bios_path cannot be opened
void load_cart(const char* path);  // ends the process (status 1) on open failure or a bad size
int32_t filesize(FILE* f);         // size in bytes; the file position is kept
void bank_switch(uint8_t value);   // the bank rule, applied by write_p1 to each port-1 value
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
