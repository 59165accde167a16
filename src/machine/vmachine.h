// The machine around the CPU: the external bus, port 1, T1, the frame clock,
// the power-on state and the run loop. Also the port-2 keyboard scan and the
// bus input that reads the controllers. Its state is Machine::bus.
#pragma once

#include <cstdint>

#include "cpu.h"
#include "machine.h"
#include "vdc.h"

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
// The frame count goes from FRAME_COUNT_WRAP - 1 (2^31 - 2) back to 0, so
// counting never overflows. frames_since gives the frames started after the
// count `earlier` was taken, across the wrap too.
inline constexpr int32_t FRAME_COUNT_WRAP = INT32_MAX;
inline int32_t frames_since(const Bus& b, int32_t earlier) {
    const int32_t d = b.frame - earlier;
    return d < 0 ? d + FRAME_COUNT_WRAP : d;
}
// The debugger's vertical-blank runs: "runvb" steps while master_clk is at
// most VBLANK_RUN_IN, "runnvb" while it is above VBLANK_RUN_OUT.
inline constexpr int32_t VBLANK_RUN_IN = 5499;
inline constexpr int32_t VBLANK_RUN_OUT = 5500;

// Port 1 bits that decide what a bus access reaches (the rest are in vmachine.cpp).
inline constexpr uint8_t P1_VDC_OFF = 0x08;  // 0 = the VDC is selected on the bus
inline constexpr uint8_t P1_RAM_OFF = 0x10;  // 0 = the external RAM is selected on the bus
inline constexpr uint8_t P1_BLOCK = 0x40;    // 1 = VDC reads and external RAM writes are blocked
inline constexpr int32_t STATUS_H_LAST = 13; // status bit 0 is set while h_clk <= 13

// Whether a bus read of addr lands on the VDC status register.
inline bool reads_status(const Machine& m, uint8_t addr) {
    return addr == VDC_STATUS && (m.cpu.p1 & (P1_VDC_OFF | P1_BLOCK)) == 0;
}

// The status register as a bus read finds it, with the clocks as they stand;
// the read acknowledges the sound interrupt. It changes nothing that decides
// the next event point, so the block interpreter takes it without a call-out.
inline uint8_t read_status(Machine& m) {
    uint8_t s = 0;
    if (m.bus.h_clk <= STATUS_H_LAST) s |= STATUS_LINE_START;
    if (m.vdc.VDCwrite[VDC_CONTROL] & CONTROL_LATCH_ENABLE) s |= STATUS_LATCH_ENABLE;
    if (m.sound.sound_IRQ) s |= STATUS_SOUND_IRQ;
    if (m.bus.master_clk >= VBLANK_START) s |= STATUS_VBLANK;
    m.sound.sound_IRQ = 0;
    return s;
}

// Whether a bus read of addr lands on a register the VDC computes (status,
// collision, a beam latch). Every other read finds a stored byte, or 0 with
// nothing selected, and changes nothing: stored_read gives it.
inline bool reads_computed(const Machine& m, uint8_t addr) {
    return (m.cpu.p1 & (P1_VDC_OFF | P1_BLOCK)) == 0 &&
           (addr == VDC_STATUS || addr == VDC_COLLISION || addr == VDC_Y_LATCH || addr == VDC_X_LATCH);
}
inline uint8_t stored_read(const Machine& m, uint8_t addr) {
    const uint8_t p1 = m.cpu.p1;
    if ((p1 & (P1_VDC_OFF | P1_BLOCK)) == 0) return m.vdc.VDCwrite[addr];
    if ((p1 & P1_RAM_OFF) == 0) return m.bus.extRAM[addr];
    return 0;  // nothing selected: the bus reads as 0
}

// Whether a bus write of addr is its stores and nothing else (store_write):
// no feature listens to bus writes, and it does not reach the VDC's control
// register, whose write may freeze the beam position. Such a write changes
// nothing that decides the next event point.
inline bool writes_stored(const Machine& m, uint8_t addr) {
    return !m.hook_bus_writes && (addr != VDC_CONTROL || (m.cpu.p1 & P1_VDC_OFF));
}
inline void store_write(Machine& m, uint8_t value, uint8_t addr) {
    const uint8_t p1 = m.cpu.p1;
    if ((p1 & P1_VDC_OFF) == 0) m.vdc.VDCwrite[addr] = value;
    // The RAM write strobe is decoded apart from the VDC's: with bit 6 set
    // it is blocked even when bit 4 selects the RAM.
    if ((p1 & (P1_RAM_OFF | P1_BLOCK)) == 0) m.bus.extRAM[addr] = value;
}

uint8_t ext_read(Machine& m, uint8_t addr);
void ext_write(Machine& m, uint8_t value, uint8_t addr);
void write_p1(Machine& m, uint8_t value);
uint8_t read_t1(const Machine& m);
uint8_t read_P2(Machine& m);  // IN A,P2: the keyboard matrix scan
uint8_t in_bus(Machine& m);   // INS A,BUS: the controllers

// The frame clock after each instruction. Most instructions end inside a
// line with the timer stopped and away from the frame's fixed points: then
// the two clock additions are all there is, and nothing is called.
// Everything else (line end, timer, vertical blank, late vertical blank and
// frame start, in that order) is in handle_clock_events, which sees the
// clocks already advanced.
void handle_clock_events(Machine& m);

// Whether the frame clock stands at one of its fixed points: the vertical
// blank work is due (phase 1 at 5494 or later), phase 2 turns into phase 3
// (5601 or later), or a new frame starts (past 5970). In the rest of the
// vertical blank an instruction end changes nothing but the two clocks.
inline bool frame_point_due(const Bus& b) {
    return b.master_clk >= VBLANK_START &&
           (b.state == 1 || (b.state == 2 && b.master_clk >= LATE_VBLANK) || b.master_clk > CYCLES_PER_FRAME);
}

inline void handle_clock(Machine& m) {
    Bus& b = m.bus;
    b.master_clk += m.cpu.clk;
    b.h_clk += m.cpu.clk;
    if (b.h_clk >= CYCLES_PER_LINE || m.cpu.timer_on || frame_point_due(b)) handle_clock_events(m);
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
inline int32_t cycles_to_event(const Machine& m) {
    const Bus& b = m.bus;
    const Cpu& c = m.cpu;
    if (b.h_clk < 0 || b.h_clk >= CYCLES_PER_LINE) return 0;
    // The first master_clk at which frame_point_due holds in this phase.
    const int32_t point = b.state == 1 ? VBLANK_START : b.state == 2 ? LATE_VBLANK : CYCLES_PER_FRAME + 1;
    int32_t n = point - b.master_clk;
    if (c.count_on && b.state == 1) {
        const int32_t overflow = CYCLES_PER_LINE - b.h_clk + (255 - c.timer) * CYCLES_PER_LINE;
        if (overflow < n) n = overflow;
    }
    if (c.timer_on && TIMER_PRESCALE - b.master_count < n) n = TIMER_PRESCALE - b.master_count;
    return n;
}

// What handle_clock does at instruction ends short of the next event point,
// for all of them at once: the two additions, the line ends (each one a
// count while the event counter counts, none of them its overflow) and the
// timer's prescale count.
inline void advance_clocks(Machine& m, int32_t cycles) {
    if (cycles <= 0) return;
    Bus& b = m.bus;
    b.master_clk += cycles;
    b.h_clk += cycles;
    if (b.h_clk >= CYCLES_PER_LINE) {
        const int32_t lines = b.h_clk / CYCLES_PER_LINE;
        b.h_clk -= lines * CYCLES_PER_LINE;
        if (m.cpu.count_on && b.state == 1) m.cpu.timer = static_cast<uint8_t>(m.cpu.timer + lines);
    }
    if (m.cpu.timer_on) b.master_count += cycles;
}

// The power-on state of the bus, the frame clock, the VDC and the RAMs.
void init_system(Machine& m);

// Instructions until key_done is set; key_done is tested before each one.
void run_loop(Machine& m);
