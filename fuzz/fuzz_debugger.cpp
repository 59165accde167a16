// The debugger's command loop fed the input as its standard input (a file,
// so not a terminal), on a machine running the project's BIOS with an empty
// cartridge, every command bounded (fuzz_debug_run.cpp). Everything it
// prints is checked (fuzz_check_output).
#include <cstdint>
#include <cstdio>

#include "fuzz_debug_run.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_headless();
    fuzz_load_fixed_images();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_debug_script(fuzz_write_scratch("input.txt", data, size));
    fuzz_check_output();
    std::fflush(stderr);
    return 0;
}
