// The machine around the CPU: the external bus, port 1, T1, the frame clock,
// the power-on state and the run loop. Also the port-2 keyboard scan and the
// bus input that reads the controllers.
#pragma once

#include <atomic>
#include <cstdint>

#include "cpu.h"

// Frame timing, in machine cycles.
inline constexpr int32_t CYCLES_PER_LINE = 21;    // h_clk wraps when it passes 20
inline constexpr int32_t TIMER_PRESCALE = 32;     // timer advances once per 32 cycles
inline constexpr int32_t VBLANK_START = 5494;     // vertical blank from here on
inline constexpr int32_t LATE_VBLANK = 5601;      // phase 2 turns into phase 3
inline constexpr int32_t CYCLES_PER_FRAME = 5970; // frame start once master_clk > 5970
inline constexpr int32_t LATCH_CYCLES_PER_LINE = 22;  // position latch line length
inline constexpr uint8_t LINE_OFF_SCREEN = 241;  // latched line positions past this read as 255
inline constexpr int32_t COLUMN_STEP = 12;        // x latch units per machine cycle of the line
// The rasterizer's beam: frame-buffer line master_clk / 20 - 5.
inline constexpr int32_t RASTER_CYCLES_PER_LINE = 20;
inline constexpr int32_t RASTER_LINE_OFFSET = 5;
// The debugger's vertical-blank runs: "runvb" steps while master_clk is at
// most VBLANK_RUN_IN, "runnvb" while it is above VBLANK_RUN_OUT.
inline constexpr int32_t VBLANK_RUN_IN = 5499;
inline constexpr int32_t VBLANK_RUN_OUT = 5500;

extern int32_t master_clk;    // cycles since the start of the frame
extern int32_t h_clk;         // cycles into the current line, 0..20
extern uint8_t state;         // frame phase 0..3
extern int32_t frame;         // frames started since the process began, modulo FRAME_COUNT_WRAP
extern int32_t master_count;  // cycles gathered toward the next timer tick

// The frame count goes from FRAME_COUNT_WRAP - 1 (2^31 - 2) back to 0, so
// counting never overflows. frames_since gives the frames started after the
// count `earlier` was taken, across the wrap too.
inline constexpr int32_t FRAME_COUNT_WRAP = INT32_MAX;
inline int32_t frames_since(int32_t earlier) {
    const int32_t d = frame - earlier;
    return d < 0 ? d + FRAME_COUNT_WRAP : d;
}
// The run-loop flags are also set from outside the emulation thread (the
// window's close button on the library's thread, the termination signals), so
// they are lock-free atomics; the run loop reads key_done with a relaxed load.
extern std::atomic<uint8_t> key_done;   // 1 = leave the run loop
extern std::atomic<uint8_t> key_debug;  // 1 = enter the debugger when the run loop ends

extern uint8_t extRAM[256];   // external RAM on the bus
extern uint8_t y_latch;       // beam line held for reads of 0xA4
extern uint8_t x_latch;       // beam column held for reads of 0xA5
extern int32_t sound_IRQ;     // sound interrupt latch, reported in status bit 2

uint8_t ext_read(uint8_t addr);
void ext_write(uint8_t value, uint8_t addr);
void write_p1(uint8_t value);
uint8_t read_t1();
uint8_t read_P2();  // IN A,P2: the keyboard matrix scan
uint8_t in_bus();   // INS A,BUS: the controllers

// The frame clock after each instruction. Most instructions end inside a
// line with the timer stopped and away from the frame's fixed points: then
// the two clock additions are all there is, and nothing is called.
// Everything else (line end, timer, vertical blank, late vertical blank and
// frame start, in that order) is in handle_clock_events, which sees the
// clocks already advanced.
void handle_clock_events();

// Whether the frame clock stands at one of its fixed points: the vertical
// blank work is due (phase 1 at 5494 or later), phase 2 turns into phase 3
// (5601 or later), or a new frame starts (past 5970). In the rest of the
// vertical blank an instruction end changes nothing but the two clocks.
inline bool frame_point_due() {
    return master_clk >= VBLANK_START &&
           (state == 1 || (state == 2 && master_clk >= LATE_VBLANK) || master_clk > CYCLES_PER_FRAME);
}

inline void handle_clock() {
    master_clk += clk;
    h_clk += clk;
    if (h_clk >= CYCLES_PER_LINE || timer_on || frame_point_due()) handle_clock_events();
}
// The block interpreter (exec_frames) calls handle_clock only at the
// instruction ends where it has more to do than its additions; in between it
// gathers the cycles and hands them over with advance_clocks.
//
// Cycles that may still pass, in instruction ends one after another, before
// an instruction end needs the events: with the clocks as they stand, the
// first end that brings the sum to this many cycles or more is the next
// event point. That is the next fixed point of the frame, the next timer
// step while the timer runs, and while the event counter counts, the line
// end at which T passes from 255 to 0 (a timer step comes only at an event
// point, so between two of them only line ends step T). 0 or less: the next
// instruction end is one, as it is for clocks set outside their ranges,
// which handle_clock then brings back one end at a time.
inline int32_t cycles_to_event() {
    if (h_clk < 0 || h_clk >= CYCLES_PER_LINE) return 0;
    // The first master_clk at which frame_point_due holds in this phase.
    const int32_t point = state == 1 ? VBLANK_START : state == 2 ? LATE_VBLANK : CYCLES_PER_FRAME + 1;
    int32_t n = point - master_clk;
    if (count_on && state == 1) {
        const int32_t overflow = CYCLES_PER_LINE - h_clk + (255 - timer) * CYCLES_PER_LINE;
        if (overflow < n) n = overflow;
    }
    if (timer_on && TIMER_PRESCALE - master_count < n) n = TIMER_PRESCALE - master_count;
    return n;
}

// What handle_clock does at instruction ends short of the next event point,
// for all of them at once: the two additions, the line ends (each one a
// count while the event counter counts, none of them its overflow) and the
// timer's prescale count.
inline void advance_clocks(int32_t cycles) {
    if (cycles <= 0) return;
    master_clk += cycles;
    h_clk += cycles;
    if (h_clk >= CYCLES_PER_LINE) {
        const int32_t lines = h_clk / CYCLES_PER_LINE;
        h_clk -= lines * CYCLES_PER_LINE;
        if (count_on && state == 1) timer = static_cast<uint8_t>(timer + lines);
    }
    if (timer_on) master_count += cycles;
}

// The speed limiter's wall clock, in nanoseconds on a monotonic scale, and
// its sleep until a reading of that clock. Tests put scripted ones in place.
inline constexpr int64_t FRAME_MIN_NS = 15000000;  // frame starts at least 15 ms apart
using LimiterClock = int64_t (*)();
using LimiterSleep = void (*)(int64_t deadline_ns);
extern LimiterClock limiter_clock;
extern LimiterSleep limiter_sleep;
extern int64_t limiter_last_ns;  // clock reading at the end of the previous wait; 0 at process start
void limit_speed();               // run at each frame start while limit is 1

void init_system();

// Instructions until key_done is set; key_done is tested before each one.
void run_loop();
// The run loop, then the way out: text mode, the debugger when it was asked
// for, the display and sound closed, the process ended.
[[noreturn]] void run();

// The one call from the machine up to the features built on it.
enum class HookEvent : uint8_t {
    FrameStart,   // a new frame has started (after the frame was presented); addr/value unused
    Instruction,  // before each instruction the run loop executes, while hook_instructions is set; addr = pc
    BusWrite,     // a write through the external bus (ext_write), while hook_bus_writes is set; addr, value
};
using MachineHook = void (*)(HookEvent event, uint16_t addr, uint8_t value);
extern MachineHook machine_hook;   // null when no feature listens
extern bool hook_instructions;     // off: the run loop pays nothing per instruction
extern bool hook_bus_writes;       // off: ext_write pays nothing
