// "c" in the debugger: leave the prompt and run the machine in real time in
// the window until something hands it back.
#include "resume.h"

#include <allegro.h>

#include <cstdio>

#include "audio_out.h"
#include "display.h"
#include "breakpoints.h"
#include "cpu.h"
#include "main.h"
#include "process.h"
#include "symbols.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

void print_where(uint16_t a) {
    std::printf("%04x", a);
    if (const char* name = symbol_at(a)) std::printf(" (%s)", name);
    std::printf("\n");
}

}  // namespace

void resume_in_window() {
    std::fflush(stdout);
    if (!open_window()) {
        std::printf("Could not set the graphics mode %dx%d: %s; staying in the debugger\n", window_width(),
                    window_height(), allegro_error);
        set_gfx_mode(GFX_TEXT, 80, 25, 0, 0);
        return;
    }
    reopen_audio();
    app_data.debug_mode = 0;  // frames are presented again
    machine.key_done = 0;
    machine.key_debug = 0;
    if (pending_signal()) machine.key_done = 1;  // one that came before key_done was cleared
    arm_stops(machine.cpu.pc);
    run_loop(machine);

    // As the run loop leaves: text mode, nothing presented from here on.
    set_textmode();
    app_data.debug_mode = 1;
    // SIGINT hands the machine back to the prompt, as F4 does; another
    // termination signal ends the program below, with its status.
    const bool interrupted = take_interrupt();
    if (!machine.key_debug && !interrupted) {
        // Esc, the close button or a termination signal: the end of the
        // program, as the run loop ends it.
        close_display();
        close_audio();
        end_process(0);
    }
    close_audio();  // no sound while at the prompt, as after F4 in the run loop
    machine.key_done = 0;
    machine.key_debug = 0;
    if (interrupted) {
        std::printf("Stopped by SIGINT at ");
        print_where(machine.cpu.pc);
    } else if (stop_pending()) {
        print_stop();
        clear_stop();
    } else if (machine.cpu.lastpc > RUNAWAY_PC) {
        std::printf("Stopped: the program counter passed %x at ", RUNAWAY_PC);
        print_where(machine.cpu.lastpc);
    } else {
        std::printf("Stopped by F4 at ");
        print_where(machine.cpu.pc);
    }
}
