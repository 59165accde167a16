// Breakpoints on program addresses and watchpoints on bus writes and on
// internal RAM.
//
// A breakpoint stops the machine before the instruction at its address; a
// watchpoint stops it after an instruction that wrote to its bus address
// (MOVX @Ri,A, to the VDC or the external RAM, whichever port 1 selects), an
// internal-RAM watchpoint after an instruction (or an interrupt entry) that
// wrote its byte of internal RAM. Each point may carry a condition
// (condition.h): it stops only when the condition holds. A breakpoint may
// hold in one cartridge bank only. Each counts the times it stopped.
//
// The run loop is stopped through the machine hook, which is listened to
// only while a breakpoint or internal-RAM watchpoint (instructions) or a
// watchpoint (bus writes) is set, so with none set the machine runs as it
// does without this module. The debugger's own loops ask before_instruction()
// before each instruction and after_instruction() after it.
#pragma once

#include <cstdint>

#include "condition.h"

inline constexpr int MAX_BREAKPOINTS = 32;
inline constexpr int MAX_WATCHPOINTS = 32;

enum class StopKind : uint8_t { None, Breakpoint, Watchpoint, InternalWatch };

struct StopReason {
    StopKind kind;
    uint16_t pc;     // breakpoint: its address; watchpoint: the writing instruction
    uint8_t addr;    // watchpoint: the bus or internal-RAM address written
    uint8_t value;   // watchpoint: the byte written
    bool by_interrupt = false;  // internal RAM: written by the interrupt entry after pc
};

// What one exec() will do to internal RAM, for the debugger's watchpoints
// and step commands: taken just before the call, read just after it.
struct StepNote {
    uint8_t op;          // the opcode about to run
    uint8_t irq_before;  // irq_ex before it
    uint8_t writes[2];   // internal-RAM bytes the instruction itself writes
    int count;           // how many of writes[] hold (0-2)
};
void step_begin(StepNote& note);
// After the exec(): whether it also entered an interrupt, which pushed the
// two bytes just below sp.
bool step_entered_interrupt(const StepNote& note);

// Full: no room left (the most are set, or every hook slot is taken).
enum class SetResult : uint8_t { Added, AlreadySet, Full };

// One point as listed.
struct PointInfo {
    uint16_t addr;
    int bank;                  // breakpoints: NO_BANK or the cartridge bank it holds in
    const Condition* condition;
    uint32_t hits;             // times it stopped the machine
};

enum class PointKind : uint8_t { Breakpoint, Watchpoint, InternalWatch };

// A condition of nullptr (or one with no steps) always holds. An address
// already set keeps the condition it has.
SetResult add_point(PointKind kind, uint16_t addr, const Condition* condition = nullptr, int bank = -1);
bool delete_point(PointKind kind, uint16_t addr);  // false when none was set there
void delete_all_points(PointKind kind);
int point_count(PointKind kind);
PointInfo point(PointKind kind, int i);  // in the order they were set

// The older forms, for breakpoints and bus watchpoints.
SetResult add_breakpoint(uint16_t addr);
bool delete_breakpoint(uint16_t addr);
void delete_all_breakpoints();
int breakpoint_count();
uint16_t breakpoint(int i);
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

// The debugger's loops: break_before, and a note of what the instruction
// will write while internal-RAM watchpoints are set; after it, the check of
// that note, which may record a stop.
bool before_instruction(uint16_t pc);
void after_instruction();

bool stop_pending();
const StopReason& last_stop();
void clear_stop();

// The one line that says why the machine stopped and where, e.g.
//   Breakpoint at 040c
//   Watchpoint: 3f written to a0 (vdc_control) by 0407, now at 0408
//   Watchpoint: 04 written to i[3f] (score) by 0412, now at 0413
void print_stop();
