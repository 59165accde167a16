// The dispatcher above the machine: features register callbacks per event
// and it keeps the machine's one hook (machine_hook, hook_instructions,
// hook_bus_writes) in step with what is registered. With nothing registered
// the machine pays nothing for the hook.
#pragma once

#include <cstdint>

using FrameCallback = void (*)();                               // a new frame has started
using InstructionCallback = void (*)(uint16_t pc);              // the run loop is about to execute pc
using BusWriteCallback = void (*)(uint8_t addr, uint8_t value);  // ext_write has landed value at addr

inline constexpr int HOOK_SLOTS = 8;  // callbacks per event at the most

// Each add registers a callback once (adding it again changes nothing) and
// is false only when all slots of that event are taken. A remove of a
// callback that is not registered changes nothing. Registering and removing
// are for set-up and the debugger, not for inside a callback.
bool hooks_add_frame(FrameCallback fn);
bool hooks_add_instruction(InstructionCallback fn);
bool hooks_add_bus_write(BusWriteCallback fn);
void hooks_remove_frame(FrameCallback fn);
void hooks_remove_instruction(InstructionCallback fn);
void hooks_remove_bus_write(BusWriteCallback fn);
void hooks_clear();  // every callback removed, the machine's hook off
