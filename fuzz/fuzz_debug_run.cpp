// "run" to an address that is never reached, or "go" with a count of
// billions, would run for ever. Every exec() the debugger makes goes through
// the wrapper below (the link wraps the symbol), which counts the
// instructions of one input and, past a budget, unwinds out of debug(). So
// every command stays in the inputs and none can hang.
//
// With the library started headless there is no graphics driver, and asking
// it for a window would crash inside the library; the wrapped set_gfx_mode
// answers as a desktop that cannot open one, so "display" takes its failure
// path, and so does "c". (The real program has a display: it stops at
// start-up without one.)
#include "fuzz_debug_run.h"

#include <allegro.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "breakpoints.h"
#include "cpu.h"
#include "debug.h"
#include "fuzz_support.h"
#include "main.h"
#include "vmachine.h"

extern "C" void __real__Z4execR7Machine(Machine& m);

namespace {

constexpr long INSTRUCTION_BUDGET = 30000;  // about five frames: "runvb" needs at most one
long executed;

struct BudgetSpent {};

}  // namespace

extern "C" void __wrap__Z4execR7Machine(Machine& m) {
    if (++executed > INSTRUCTION_BUDGET) throw BudgetSpent{};
    __real__Z4execR7Machine(m);
}

extern "C" int __wrap_set_gfx_mode(int card, int, int, int, int) {
    if (card == GFX_TEXT) return 0;
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "no graphics driver in the fuzzer");
    return -1;
}

void fuzz_load_fixed_images() {
    std::vector<uint8_t> bios(BIOS_SIZE, 0);
    if (FILE* f = std::fopen(FUZZ_ROMS_DIR "/zorvicrom.bin", "rb")) {
        size_t got = std::fread(bios.data(), 1, bios.size(), f);
        (void)got;
        std::fclose(f);
    }
    for (uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) {
        std::fill(image, image + ROM_IMAGE_SIZE, 0);
        std::copy(bios.begin(), bios.end(), image);
    }
}

void fuzz_debug_script(const std::string& script_path) {
    fuzz_quiet_settings();
    app_data.bank = 1;
    machine.rom.bank = 1;
    machine.rom.rom = machine.rom.rom1;
    fuzz_reset_machine();
    // Breakpoints and watchpoints of one input must not stop the next.
    delete_all_breakpoints();
    delete_all_watchpoints();
    clear_stop();
    if (!std::freopen(script_path.c_str(), "r", stdin)) std::abort();
    executed = 0;
    try {
        debug();
    } catch (const BudgetSpent&) {
    }
}
