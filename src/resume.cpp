// "c" in the debugger: leave the prompt and run the machine, in real time in
// the window, or headless as the command line set it up, until something
// hands it back.
#include "resume.h"

#include <allegro.h>

#include <cstdio>
#include <string>

#include "audio_out.h"
#include "display.h"
#include "breakpoints.h"
#include "cpu.h"
#include "headless.h"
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

std::string runaway_line(uint16_t at, uint16_t last) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "Stopped: the program counter reached %x, past the cartridge's end (last instruction at %x)",
                  static_cast<unsigned>(at), static_cast<unsigned>(last));
    return line;
}

bool report_runaway(Machine& m) {
    RunawayNote& note = m.runaway_note;
    if (!note.pending) return false;
    note.pending = false;
    std::fflush(stdout);  // after the guard's own line, wherever the two streams go
    std::fprintf(stderr, "%s\n", runaway_line(note.pc, note.last).c_str());
    return true;
}

void resume_run() {
    std::fflush(stdout);
    // A headless run has no window, keyboard or sound device to open: the
    // library was started without a system driver, and any of them would
    // crash it. Frames go to the memory screen, sound to the listener.
    const bool window = !headless_mode();
    if (window && !open_window()) {
        std::printf("Could not set the graphics mode %dx%d: %s; staying in the debugger\n", window_width(),
                    window_height(), allegro_error);
        set_gfx_mode(GFX_TEXT, 80, 25, 0, 0);
        return;
    }
    reopen_audio();
    app_data.debug_mode = 0;  // frames are presented again
    machine.key_done = 0;
    machine.key_debug = 0;
    headless_take_end();  // an end met while stepping is not this run's
    if (pending_signal()) machine.key_done = 1;  // one that came before key_done was cleared
    arm_stops(machine.cpu.pc);
    rearm_runaway_note(machine);
    run_loop(machine);

    // As the run loop leaves: nothing presented from here on.
    if (window) set_textmode();
    app_data.debug_mode = 1;
    // SIGINT hands the machine back to the prompt, as F4 does; another
    // termination signal ends the program below, with its status.
    const bool interrupted = take_interrupt();
    // Headless, the run's own end (-frames, the timeline's "end") is a stop
    // too, so that a script can go on; in the window it ends the program as
    // Esc does.
    const std::string end = headless_take_end();
    const bool run_over = !window && !end.empty();
    const bool to_debugger = machine.key_debug != 0;
    if (!to_debugger && !interrupted && !run_over) {
        // Esc, the close button or a termination signal: the end of the
        // program, as the run loop ends it.
        close_display();
        close_audio();
        end_process(0);
    }
    if (window) close_audio();  // no sound while at the prompt, as after F4 in the run loop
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
    } else if (to_debugger) {
        std::printf("Stopped by F4 at ");
        print_where(machine.cpu.pc);
    } else {
        std::printf("Stopped by %s at ", end.c_str());
        print_where(machine.cpu.pc);
    }
}
