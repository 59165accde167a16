// The host interface: all a front end needs to run a console, and all the
// console gives back. The machine is one value (machine.h) that the front
// end owns; nothing in it reaches a host library, a file or the process.
//
//     Machine m;                                     // powered off, no images
//     load_bios(m, bios, bios_size);                 // bytes the front end read
//     if (load_cart(m, cart, cart_size) != LoadResult::Ok) ...;  // its message
//     m.host = {&me, poll, sound_buffer, sound_done, frame_start};  // any may be null
//     power_on(m);
//     m.input.down[IK_SPACE] = 1;                    // or in poll, as the keys change
//     run_frames(m, 1);                              // one frame; m.run_end says why it ended early
//     present_indices(m.vdc.vscreen, false, window, NORMAL_W);  // present.h
//
// What the machine asks, and when (the callbacks of Host, machine.h):
//   poll_input   before each read of the keyboard rows (port 2) or the
//                controllers (the bus), and at the vertical blank before the
//                hot keys are read: Esc ends the run (RunEnd::Quit), F4
//                ends it for the debugger (RunEnd::Debugger), F5 resets
//                the CPU. A host that sets the input at the frame start
//                needs none.
//   sound_buffer at the vertical blank: a buffer of SOUND_BUFFER_SAMPLES, or
//                null for no sound this frame (the sound interrupt comes only
//                with rendered buffers); sound_done gets it back rendered.
//   frame_start  at each frame start, with the finished picture in
//                m.vdc.vscreen (palette: palette_entry in vdc.h, or
//                palette_xrgb in present.h): pace and present here, and
//                return true when the frame was taken.
// The run ends with key_done set: by the machine (m.run_end: Quit, Debugger,
// Runaway, the pc past 0xC00) or by the host itself (a close button, a
// signal: set m.key_done from any thread).
//
// Hooks for the features above (a debugger, a recorder): m.hook with
// m.hook_context, called at each frame start, and while hook_instructions
// or hook_bus_writes is set before each instruction or after each bus
// write. hooks.h keeps a table of callbacks on it.
#pragma once

#include <cstdint>

#include "machine.h"
#include "rom.h"

// The power-on state: every field of the state list (state.h) cleared, then
// the CPU reset and the bus, the clocks, the VDC and the RAMs set up.
void power_on(Machine& m);

// Instructions until `frames` frames have started (0: no count) or key_done
// is set. Returns true when key_done stopped it; m.run_end then says why, when
// the machine stopped itself.
bool run_frames(Machine& m, int32_t frames);
