// Helpers for unit tests: a known machine state and small programs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_out.h"
#include "display.h"
#include "host_input.h"
#include "limiter.h"
#include "main.h"

// Zeroes the ROM images, sets the settings to quiet defaults (no limiter, no
// sound, debug mode so nothing is presented to a window), allocates the
// frame and collision buffers once, and resets the CPU and the machine.
void reset_machine();

// The quiet settings of reset_machine, then the build's BIOS and the ROM
// folder's cartridge `name` loaded as the program loads them (the loaders
// read from the working directory, made the ROM folder for the while), the
// machine at power-on (host.h), so nothing of an earlier test is left over.
void load_cartridge(const std::string& name);

// Copies bytes into every bank image at program address `at` and selects
// rom1 as a 2 KB cartridge would.
void load_program(const std::vector<uint8_t>& bytes, uint16_t at = 0);

// Runs fn and returns what it printed on standard output.
std::string capture_stdout(const std::function<void()>& fn);

// Runs the debugger with script as its standard input and returns what it
// printed on standard output.
std::string run_debugger(const std::string& script);

// Path of a file assembled by the build under the ROM output directory
// (the ZORVIC_ROMS environment variable), e.g. rom_path("zorvicrom.bin").
std::string rom_path(const std::string& name);

// Reads a whole file; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

// Makes `path` a file holding `text`; false when it cannot.
bool write_text_file(const std::string& path, const std::string& text);

// A file's bytes as text, for comparing with what was written.
std::string text_of(const std::string& path);

// While it lives, no file of this process may grow past `bytes`: a write
// beyond fails with EFBIG as a write to a full disk fails with ENOSPC, so a
// test sees a writer lose its last bytes. SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
   public:
    explicit FileSizeLimit(long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

   private:
    unsigned long old_soft_;
    void (*old_handler_)(int);
};
