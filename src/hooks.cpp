// The dispatcher above the machine: fixed tables of callbacks, one per
// event, walked in the order they were registered.
#include "hooks.h"

#include "main.h"

namespace {

// A fixed-size set of callbacks of one kind, kept packed from slot 0.
template <typename Fn>
struct Slots {
    Fn fn[HOOK_SLOTS] = {};
    int count = 0;

    bool add(Fn f) {
        if (!f) return false;
        for (int i = 0; i < count; i++)
            if (fn[i] == f) return true;
        if (count == HOOK_SLOTS) return false;
        fn[count++] = f;
        return true;
    }
    void remove(Fn f) {
        for (int i = 0; i < count; i++) {
            if (fn[i] != f) continue;
            for (int k = i + 1; k < count; k++) fn[k - 1] = fn[k];
            fn[--count] = nullptr;
            return;
        }
    }
};

Slots<FrameCallback> frame_slots;
Slots<InstructionCallback> instruction_slots;
Slots<BusWriteCallback> bus_write_slots;

void dispatch(void*, HookEvent event, uint16_t addr, uint8_t value) {
    switch (event) {
        case HookEvent::FrameStart:
            for (int i = 0; i < frame_slots.count; i++) frame_slots.fn[i]();
            break;
        case HookEvent::Instruction:
            for (int i = 0; i < instruction_slots.count; i++) instruction_slots.fn[i](addr);
            break;
        case HookEvent::BusWrite:
            for (int i = 0; i < bus_write_slots.count; i++)
                bus_write_slots.fn[i](static_cast<uint8_t>(addr), value);
            break;
    }
}

// The machine's side of the hook, from what is registered now.
void update_machine_hook() {
    machine.hook_instructions = instruction_slots.count > 0;
    machine.hook_bus_writes = bus_write_slots.count > 0;
    const bool any = frame_slots.count > 0 || machine.hook_instructions || machine.hook_bus_writes;
    machine.hook = any ? dispatch : nullptr;
    machine.hook_context = nullptr;
}

// Adds or removes, then brings the machine's hook in step.
template <typename Fn>
bool add_to(Slots<Fn>& slots, Fn fn) {
    const bool added = slots.add(fn);
    update_machine_hook();
    return added;
}

template <typename Fn>
void remove_from(Slots<Fn>& slots, Fn fn) {
    slots.remove(fn);
    update_machine_hook();
}

}  // namespace

bool hooks_add_frame(FrameCallback fn) { return add_to(frame_slots, fn); }
bool hooks_add_instruction(InstructionCallback fn) { return add_to(instruction_slots, fn); }
bool hooks_add_bus_write(BusWriteCallback fn) { return add_to(bus_write_slots, fn); }
void hooks_remove_frame(FrameCallback fn) { remove_from(frame_slots, fn); }
void hooks_remove_instruction(InstructionCallback fn) { remove_from(instruction_slots, fn); }
void hooks_remove_bus_write(BusWriteCallback fn) { remove_from(bus_write_slots, fn); }

void hooks_clear() {
    frame_slots = {};
    instruction_slots = {};
    bus_write_slots = {};
    update_machine_hook();
}
