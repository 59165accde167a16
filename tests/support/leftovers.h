// The machine state that neither init_cpu nor init_system resets, put in
// one known state, so that a run compared with another starts from the same
// machine whatever ran before it in the process (the block interpreter's
// tests and the machine fuzz target).
#pragma once

#include <cstring>

#include "cpu.h"
#include "vdc.h"
#include "vmachine.h"

inline void clear_machine_leftovers() {
    frame = 0;
    master_count = 0;
    sound_IRQ = 0;
    y_latch = x_latch = 0;
    acc = f1 = t_flag = psw = 0;
    lastpc = 0;
    clk = 0;
    clip_low = clip_high = 0;
    std::memset(coltab, 0, sizeof coltab);
    std::memset(vscreen, 0, FB_SIZE);
    std::memset(col, 0, FB_SIZE);
}
