// Breakpoints and watchpoints: the two sets, the checks the machine hook
// runs, and the stop they record for the debugger.
#include "breakpoints.h"

#include <cstdio>

#include "cpu.h"
#include "hooks.h"
#include "symbols.h"
#include "vmachine.h"

namespace {

constexpr uint32_t PROGRAM_SPACE = 0x10000;  // every value the program counter can take

uint16_t bp_list[MAX_BREAKPOINTS];
int bp_count = 0;
bool bp_at[PROGRAM_SPACE];  // one flag per program address: the per-instruction test is one load

uint8_t wp_list[MAX_WATCHPOINTS];
int wp_count = 0;
bool wp_at[256];  // one flag per bus address

StopReason stop{StopKind::None, 0, 0, 0};
bool skip_armed = false;  // the first instruction after arm_stops runs past its breakpoint
uint16_t skip_pc = 0;

void record_and_stop() {
    // Stops the run loop before its next instruction and hands over to the
    // debugger, as F4 does.
    key_done = 1;
    key_debug = 1;
}

void on_instruction(uint16_t at) {
    if (break_before(at)) record_and_stop();
}

void on_bus_write(uint8_t addr, uint8_t value) {
    if (!wp_at[addr] || stop.kind != StopKind::None) return;
    stop = StopReason{StopKind::Watchpoint, lastpc, addr, value};
    record_and_stop();
}

void print_address(uint16_t a) {
    std::printf("%04x", a);
    if (const char* name = symbol_at(a)) std::printf(" (%s)", name);
}

}  // namespace

SetResult add_breakpoint(uint16_t addr) {
    if (bp_at[addr]) return SetResult::AlreadySet;
    // With every hook slot taken the run loop could not stop here.
    if (bp_count == MAX_BREAKPOINTS || !hooks_add_instruction(on_instruction)) return SetResult::Full;
    bp_list[bp_count++] = addr;
    bp_at[addr] = true;
    return SetResult::Added;
}

bool delete_breakpoint(uint16_t addr) {
    if (!bp_at[addr]) return false;
    bp_at[addr] = false;
    int j = 0;
    for (int i = 0; i < bp_count; i++)
        if (bp_list[i] != addr) bp_list[j++] = bp_list[i];
    bp_count = j;
    if (bp_count == 0) hooks_remove_instruction(on_instruction);
    return true;
}

void delete_all_breakpoints() {
    while (bp_count > 0) delete_breakpoint(bp_list[bp_count - 1]);
    hooks_remove_instruction(on_instruction);
}

int breakpoint_count() { return bp_count; }
uint16_t breakpoint(int i) { return bp_list[i]; }

SetResult add_watchpoint(uint8_t addr) {
    if (wp_at[addr]) return SetResult::AlreadySet;
    if (wp_count == MAX_WATCHPOINTS || !hooks_add_bus_write(on_bus_write)) return SetResult::Full;
    wp_list[wp_count++] = addr;
    wp_at[addr] = true;
    return SetResult::Added;
}

bool delete_watchpoint(uint8_t addr) {
    if (!wp_at[addr]) return false;
    wp_at[addr] = false;
    int j = 0;
    for (int i = 0; i < wp_count; i++)
        if (wp_list[i] != addr) wp_list[j++] = wp_list[i];
    wp_count = j;
    if (wp_count == 0) hooks_remove_bus_write(on_bus_write);
    return true;
}

void delete_all_watchpoints() {
    while (wp_count > 0) delete_watchpoint(wp_list[wp_count - 1]);
    hooks_remove_bus_write(on_bus_write);
}

int watchpoint_count() { return wp_count; }
uint8_t watchpoint(int i) { return wp_list[i]; }

void arm_stops(uint16_t pc_now) {
    stop = StopReason{StopKind::None, 0, 0, 0};
    skip_armed = true;
    skip_pc = pc_now;
}

bool break_before(uint16_t at) {
    // Per instruction while breakpoints are set: one table load, and the
    // rest only at a breakpoint. The breakpoint a run started on is passed
    // once; a run that started elsewhere leaves skip_armed set, which
    // cannot matter, since no breakpoint can be set at skip_pc during it.
    if (!bp_at[at]) return false;
    if (skip_armed && at == skip_pc) {
        skip_armed = false;
        return false;
    }
    skip_armed = false;
    if (stop.kind == StopKind::None) stop = StopReason{StopKind::Breakpoint, at, 0, 0};
    return true;
}

bool stop_pending() { return stop.kind != StopKind::None; }
const StopReason& last_stop() { return stop; }
void clear_stop() { stop = StopReason{StopKind::None, 0, 0, 0}; }

void print_stop() {
    switch (stop.kind) {
        case StopKind::Breakpoint:
            std::printf("Breakpoint at ");
            print_address(stop.pc);
            std::printf("\n");
            break;
        case StopKind::Watchpoint:
            std::printf("Watchpoint: %02x written to %02x", stop.value, stop.addr);
            if (const char* name = symbol_at(stop.addr)) std::printf(" (%s)", name);
            std::printf(" by ");
            print_address(stop.pc);
            std::printf(", now at ");
            print_address(pc);
            std::printf("\n");
            break;
        case StopKind::None: break;
    }
}
