// Breakpoints and watchpoints: the two sets, the checks the machine hook
// runs, and the stop they record for the debugger.
#include "breakpoints.h"

#include <cstdio>

#include "cpu.h"
#include "hooks.h"
#include "main.h"
#include "symbols.h"
#include "vmachine.h"

namespace {

constexpr uint32_t PROGRAM_SPACE = 0x10000;  // every value the program counter can take

// A set of addresses kept twice: in order for the listing, and as one flag
// per address so that the test the hook runs is a single load. The hook
// listens only while the set is not empty.
template <typename Addr, uint32_t SPACE, int MAX>
struct PointSet {
    Addr list[MAX];
    int count = 0;
    bool at[SPACE];
    bool (*listen)();  // registers the set's hook callback; false when no slot is free
    void (*unlisten)();

    SetResult add(Addr a) {
        if (at[a]) return SetResult::AlreadySet;
        // With every hook slot taken the run loop could not stop here.
        if (count == MAX || !listen()) return SetResult::Full;
        list[count++] = a;
        at[a] = true;
        return SetResult::Added;
    }
    bool remove(Addr a) {
        if (!at[a]) return false;
        at[a] = false;
        int j = 0;
        for (int i = 0; i < count; i++)
            if (list[i] != a) list[j++] = list[i];
        count = j;
        if (count == 0) unlisten();
        return true;
    }
    void clear() {
        while (count > 0) remove(list[count - 1]);
        unlisten();
    }
};

void on_instruction(uint16_t at);
void on_bus_write(uint8_t addr, uint8_t value);

PointSet<uint16_t, PROGRAM_SPACE, MAX_BREAKPOINTS> breakpoints{
    {}, 0, {}, [] { return hooks_add_instruction(on_instruction); }, [] { hooks_remove_instruction(on_instruction); }};
PointSet<uint8_t, 256, MAX_WATCHPOINTS> watchpoints{
    {}, 0, {}, [] { return hooks_add_bus_write(on_bus_write); }, [] { hooks_remove_bus_write(on_bus_write); }};

StopReason stop{StopKind::None, 0, 0, 0};
bool skip_armed = false;  // the first instruction after arm_stops runs past its breakpoint
uint16_t skip_pc = 0;

void record_and_stop() {
    // Stops the run loop before its next instruction and hands over to the
    // debugger, as F4 does.
    machine.key_done = 1;
    machine.key_debug = 1;
}

void on_instruction(uint16_t at) {
    if (break_before(at)) record_and_stop();
}

void on_bus_write(uint8_t addr, uint8_t value) {
    if (!watchpoints.at[addr] || stop.kind != StopKind::None) return;
    stop = StopReason{StopKind::Watchpoint, machine.cpu.lastpc, addr, value};
    record_and_stop();
}

void print_address(uint16_t a) {
    std::printf("%04x", a);
    if (const char* name = symbol_at(a)) std::printf(" (%s)", name);
}

}  // namespace

SetResult add_breakpoint(uint16_t addr) { return breakpoints.add(addr); }
bool delete_breakpoint(uint16_t addr) { return breakpoints.remove(addr); }
void delete_all_breakpoints() { breakpoints.clear(); }
int breakpoint_count() { return breakpoints.count; }
uint16_t breakpoint(int i) { return breakpoints.list[i]; }

SetResult add_watchpoint(uint8_t addr) { return watchpoints.add(addr); }
bool delete_watchpoint(uint8_t addr) { return watchpoints.remove(addr); }
void delete_all_watchpoints() { watchpoints.clear(); }
int watchpoint_count() { return watchpoints.count; }
uint8_t watchpoint(int i) { return watchpoints.list[i]; }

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
    if (!breakpoints.at[at]) return false;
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
            print_address(machine.cpu.pc);
            std::printf("\n");
            break;
        case StopKind::None: break;
    }
}
