// The debugger's command loop run on a script for the fuzz targets, on a
// machine running the project's BIOS with an empty cartridge, every command
// bounded: see fuzz_debug_run.cpp. A target that uses it links with
// -Wl,--wrap=_Z4execR7Machine -Wl,--wrap=set_gfx_mode (fuzz/CMakeLists.txt).
#pragma once

#include <string>

// Fills every bank image with the project's BIOS when the build has
// assembled it, else with zeros. Once, from LLVMFuzzerInitialize.
void fuzz_load_fixed_images();

// The machine at reset on those images, no breakpoint or watchpoint left
// from an earlier input, then debug() with the file at script_path as its
// standard input, until "q", the end of the script or the instruction
// budget.
void fuzz_debug_script(const std::string& script_path);
