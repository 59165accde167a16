// Breakpoints on program addresses and watchpoints on bus writes.
//
// A breakpoint stops the machine before the instruction at its address; a
// watchpoint stops it after an instruction that wrote to its bus address
// (MOVX @Ri,A, to the VDC or the external RAM, whichever port 1 selects).
// The run loop is stopped through the machine hook, which is listened to
// only while a breakpoint (instructions) or a watchpoint (bus writes) is
// set, so with none set the machine runs as it does without this module.
// The debugger's own loops ask break_before() before each instruction and
// stop_pending() after it.
#pragma once

#include <cstdint>

inline constexpr int MAX_BREAKPOINTS = 32;
inline constexpr int MAX_WATCHPOINTS = 32;

enum class StopKind : uint8_t { None, Breakpoint, Watchpoint };

struct StopReason {
    StopKind kind;
    uint16_t pc;     // breakpoint: its address; watchpoint: the writing instruction
    uint8_t addr;    // watchpoint: the bus address written
    uint8_t value;   // watchpoint: the byte written
};

// Full: no room left (the most are set, or every hook slot is taken).
enum class SetResult : uint8_t { Added, AlreadySet, Full };

SetResult add_breakpoint(uint16_t addr);
bool delete_breakpoint(uint16_t addr);  // false when none was set there
void delete_all_breakpoints();
int breakpoint_count();
uint16_t breakpoint(int i);  // in the order they were set

SetResult add_watchpoint(uint8_t addr);
bool delete_watchpoint(uint8_t addr);
void delete_all_watchpoints();
int watchpoint_count();
uint8_t watchpoint(int i);

// Before a run from the debugger: forgets the last stop, and lets the
// instruction at the current pc run even when a breakpoint is set there,
// so that a run can leave the breakpoint it stopped at.
void arm_stops(uint16_t pc);

// True, with the stop recorded, when a breakpoint stops the machine before
// the instruction at pc.
bool break_before(uint16_t pc);

bool stop_pending();
const StopReason& last_stop();
void clear_stop();

// The one line that says why the machine stopped and where, e.g.
//   Breakpoint at 040c
//   Watchpoint: 3f written to a0 (vdc_control) by 0407, now at 0408
void print_stop();
