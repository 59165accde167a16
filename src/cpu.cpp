// Placeholder: the interpreter is being written.
#include "cpu.h"

// Holds the processor's registers, flags and internal RAM as globals, zeroed before main because
// they have static storage; no function here changes them.
uint8_t acc, cy, ac, f0, f1, bs, psw, sp, reg_pnt;
uint16_t pc, lastpc, A11, A11ff;
uint8_t irq_ex, xirq_en, tirq_en, timer, timer_on, count_on, t_flag, t0, p1, p2;
int32_t clk;
uint8_t intRAM[64];

void exec() {}
void init_cpu() {}
void ext_IRQ() {}
void tim_IRQ() {}
void make_psw() {}
void unmake_psw() {}
void push(int) {}
uint8_t pull() { return 0; }
void undef(int) {}
