// The machine state that neither init_cpu nor init_system resets, put in
// one known state, so that a run compared with another starts from the same
// machine whatever ran before it in the process (the block interpreter's
// tests and the machine fuzz target).
#pragma once

#include <cstring>

#include "cpu.h"
#include "vdc.h"
#include "main.h"
#include "vmachine.h"

inline void clear_machine_leftovers() {
    machine.bus.frame = 0;
    machine.bus.master_count = 0;
    machine.sound.sound_IRQ = 0;
    machine.bus.y_latch = machine.bus.x_latch = 0;
    machine.cpu.acc = machine.cpu.f1 = machine.cpu.t_flag = machine.cpu.psw = 0;
    machine.cpu.lastpc = 0;
    machine.cpu.clk = 0;
    machine.vdc.clip_low = machine.vdc.clip_high = 0;
    std::memset(machine.vdc.coltab, 0, sizeof machine.vdc.coltab);
    std::memset(machine.vdc.vscreen, 0, FB_SIZE);
    std::memset(machine.vdc.col, 0, FB_SIZE);
}
