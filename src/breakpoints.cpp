// Breakpoints and watchpoints: the three sets, the checks the machine hook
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
constexpr uint32_t BUS_SPACE = 256;
constexpr uint32_t INTERNAL_SPACE = 64;
constexpr uint8_t INTERNAL_MASK = 0x3F;  // @Ri reaches the 64 bytes with its low 6 bits

// A set of addresses kept twice: in order for the listing, and as one flag
// per address so that the test the hook runs is a single load. Each entry
// has its condition, bank and count beside it. The hook listens only while
// the set is not empty.
template <uint32_t SPACE, int MAX>
struct PointSet {
    uint16_t list[MAX];
    Condition cond[MAX];
    int bank[MAX];
    uint32_t hits[MAX];
    int count = 0;
    bool at[SPACE];
    bool (*listen)();  // registers the set's hook callback; false when no slot is free
    void (*unlisten)();

    int index_of(uint32_t a) const {
        for (int i = 0; i < count; i++)
            if (list[i] == a) return i;
        return -1;
    }
    SetResult add(uint32_t a, const Condition* c, int b) {
        if (at[a]) return SetResult::AlreadySet;
        // With every hook slot taken the run loop could not stop here.
        if (count == MAX) return SetResult::Full;
        list[count] = static_cast<uint16_t>(a);
        cond[count] = c ? *c : Condition{};
        bank[count] = b;
        hits[count] = 0;
        count++;
        at[a] = true;
        if (!listen()) {
            remove(a);
            return SetResult::Full;
        }
        return SetResult::Added;
    }
    bool remove(uint32_t a) {
        if (!at[a]) return false;
        at[a] = false;
        int j = 0;
        for (int i = 0; i < count; i++) {
            if (list[i] == a) continue;
            list[j] = list[i];
            cond[j] = cond[i];
            bank[j] = bank[i];
            hits[j] = hits[i];
            j++;
        }
        count = j;
        if (count == 0) unlisten();
        return true;
    }
    void clear() {
        while (count > 0) remove(list[count - 1]);
        unlisten();
    }
    // Whether the point at a (set: at[a]) stops now; counts it when it does.
    bool fires(uint32_t a) {
        const int i = index_of(a);
        if (i < 0) return false;
        if (bank[i] != NO_BANK && bank[i] != cart_bank_selected()) return false;
        if (!condition_holds(cond[i])) return false;
        hits[i]++;
        return true;
    }
};

void on_instruction(uint16_t at);
void on_bus_write(uint8_t addr, uint8_t value);

PointSet<PROGRAM_SPACE, MAX_BREAKPOINTS> breakpoints;
PointSet<BUS_SPACE, MAX_WATCHPOINTS> watchpoints;
PointSet<INTERNAL_SPACE, MAX_WATCHPOINTS> internal_watch;

// Breakpoints and internal-RAM watchpoints share the instruction callback.
bool listen_instructions() { return hooks_add_instruction(on_instruction); }
void unlisten_instructions() {
    if (breakpoints.count == 0 && internal_watch.count == 0) hooks_remove_instruction(on_instruction);
}

struct SetUp {
    SetUp() {
        breakpoints.listen = internal_watch.listen = listen_instructions;
        breakpoints.unlisten = internal_watch.unlisten = unlisten_instructions;
        watchpoints.listen = [] { return hooks_add_bus_write(on_bus_write); };
        watchpoints.unlisten = [] { hooks_remove_bus_write(on_bus_write); };
    }
} set_up;

StopReason stop{StopKind::None, 0, 0, 0};
bool skip_armed = false;  // the first instruction after arm_stops runs past its breakpoint
uint16_t skip_pc = 0;

// The instruction that ran last, while internal-RAM watchpoints are set.
StepNote note;
bool noted = false;

void record_and_stop() {
    // Stops the run loop before its next instruction and hands over to the
    // debugger, as F4 does.
    machine.key_done = 1;
    machine.key_debug = 1;
}

void on_instruction(uint16_t at) {
    after_instruction();
    if (stop_pending() || before_instruction(at)) record_and_stop();
}

void on_bus_write(uint8_t addr, uint8_t value) {
    if (!watchpoints.at[addr] || stop.kind != StopKind::None || !watchpoints.fires(addr)) return;
    stop = StopReason{StopKind::Watchpoint, machine.cpu.lastpc, addr, value};
    record_and_stop();
}

// Whether a written internal-RAM byte stops the machine; records the stop.
bool internal_write(uint8_t addr, bool by_interrupt) {
    if (!internal_watch.at[addr] || !internal_watch.fires(addr)) return false;
    stop = StopReason{StopKind::InternalWatch, machine.cpu.lastpc, addr, machine.cpu.intRAM[addr], by_interrupt};
    return true;
}

void print_code_address(uint16_t a) {
    std::printf("%04x", a);
    if (const char* name = symbol_at(a)) std::printf(" (%s)", name);
}

void print_data_name(uint16_t a) {
    if (const char* name = data_name_at(a)) std::printf(" (%s)", name);
}

template <typename Fn>
auto with_set(PointKind kind, Fn fn) {
    switch (kind) {
        case PointKind::Watchpoint: return fn(watchpoints);
        case PointKind::InternalWatch: return fn(internal_watch);
        case PointKind::Breakpoint: break;
    }
    return fn(breakpoints);
}

}  // namespace

SetResult add_point(PointKind kind, uint16_t addr, const Condition* condition, int bank) {
    return with_set(kind, [&](auto& set) {
        if (addr >= sizeof set.at) return SetResult::Full;
        return set.add(addr, condition, bank);
    });
}
bool delete_point(PointKind kind, uint16_t addr) {
    return with_set(kind, [&](auto& set) { return addr < sizeof set.at && set.remove(addr); });
}
void delete_all_points(PointKind kind) {
    with_set(kind, [](auto& set) { set.clear(); });
}
int point_count(PointKind kind) {
    return with_set(kind, [](auto& set) { return set.count; });
}
PointInfo point(PointKind kind, int i) {
    return with_set(kind, [i](auto& set) { return PointInfo{set.list[i], set.bank[i], &set.cond[i], set.hits[i]}; });
}

SetResult add_breakpoint(uint16_t addr) { return add_point(PointKind::Breakpoint, addr); }
bool delete_breakpoint(uint16_t addr) { return delete_point(PointKind::Breakpoint, addr); }
void delete_all_breakpoints() { delete_all_points(PointKind::Breakpoint); }
int breakpoint_count() { return breakpoints.count; }
uint16_t breakpoint(int i) { return breakpoints.list[i]; }

SetResult add_watchpoint(uint8_t addr) { return add_point(PointKind::Watchpoint, addr); }
bool delete_watchpoint(uint8_t addr) { return delete_point(PointKind::Watchpoint, addr); }
void delete_all_watchpoints() { delete_all_points(PointKind::Watchpoint); }
int watchpoint_count() { return watchpoints.count; }
uint8_t watchpoint(int i) { return static_cast<uint8_t>(watchpoints.list[i]); }

void arm_stops(uint16_t pc_now) {
    stop = StopReason{StopKind::None, 0, 0, 0};
    skip_armed = true;
    skip_pc = pc_now;
    noted = false;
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
    if (!breakpoints.fires(at)) return false;
    if (stop.kind == StopKind::None) stop = StopReason{StopKind::Breakpoint, at, 0, 0};
    return true;
}

bool before_instruction(uint16_t at) {
    if (break_before(at)) return true;
    if (internal_watch.count > 0) {
        step_begin(note);
        noted = true;
    }
    return false;
}

void after_instruction() {
    if (!noted) return;
    noted = false;
    if (stop.kind != StopKind::None) return;
    for (int i = 0; i < note.count; i++)
        if (internal_write(note.writes[i], false)) return;
    if (step_entered_interrupt(note)) {
        // The entry pushed two bytes: sp now stands just above them.
        const uint8_t sp = machine.cpu.sp;
        const uint8_t high = sp == STACK_BASE ? STACK_TOP : static_cast<uint8_t>(sp - 1);
        const uint8_t low = high == STACK_BASE ? STACK_TOP : static_cast<uint8_t>(high - 1);
        if (internal_write(low, true)) return;
        internal_write(high, true);
    }
}

void step_begin(StepNote& note) {
    const Cpu& c = machine.cpu;
    const uint8_t sp = c.sp;
    const uint8_t op = c.pc < ROM_IMAGE_SIZE ? machine.rom.rom[c.pc] : 0;
    note.op = op;
    note.irq_before = c.irq_ex;
    note.count = 0;
    const uint8_t reg = static_cast<uint8_t>(c.reg_pnt + (op & 7));
    const uint8_t ind = c.intRAM[c.reg_pnt + (op & 1)] & INTERNAL_MASK;
    switch (op & 0xF8) {
        case 0x18: case 0x28: case 0xA8: case 0xB8: case 0xC8: case 0xE8:  // INC, XCH, MOV Rr,A/#, DEC, DJNZ
            note.writes[note.count++] = reg;
            return;
        case 0x10: case 0x20: case 0x30: case 0xA0: case 0xB0:  // INC, XCH, XCHD, MOV @Ri,A/#
            if ((op & 0x06) != 0) break;  // the rest of the row: CALL, jumps, ...
            note.writes[note.count++] = ind;
            return;
        default: break;
    }
    if ((op & 0x1F) == 0x14) {  // CALL: the two bytes push() writes
        note.writes[note.count++] = sp;
        note.writes[note.count++] = sp + 1 > STACK_TOP ? STACK_BASE : static_cast<uint8_t>(sp + 1);
    }
}

bool step_entered_interrupt(const StepNote& note) {
    // irq_ex is set only by an interrupt entry; RETR clears it, and an
    // entry may follow in the same call.
    const uint8_t irq_ex = machine.cpu.irq_ex;
    return irq_ex != 0 && (note.irq_before == 0 || note.op == 0x93);
}

bool stop_pending() { return stop.kind != StopKind::None; }
const StopReason& last_stop() { return stop; }
void clear_stop() { stop = StopReason{StopKind::None, 0, 0, 0}; }

void print_stop() {
    switch (stop.kind) {
        case StopKind::Breakpoint:
            std::printf("Breakpoint at ");
            print_code_address(stop.pc);
            std::printf("\n");
            break;
        case StopKind::Watchpoint:
        case StopKind::InternalWatch:
            if (stop.kind == StopKind::Watchpoint) {
                std::printf("Watchpoint: %02x written to %02x", stop.value, stop.addr);
            } else {
                std::printf("Watchpoint: %02x written to i[%02x]", stop.value, stop.addr);
            }
            print_data_name(stop.addr);
            std::printf(stop.by_interrupt ? " by the interrupt entry after " : " by ");
            print_code_address(stop.pc);
            std::printf(", now at ");
            print_code_address(machine.cpu.pc);
            std::printf("\n");
            break;
        case StopKind::None: break;
    }
}
