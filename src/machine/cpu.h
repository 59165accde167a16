// The 8048 processor: the reset, the interrupt entries and the
// one-instruction-per-call interpreter. Its state is Machine::cpu.
#pragma once

#include <cstdint>

#include "machine.h"

// Internal data memory layout.
inline constexpr uint8_t BANK0_BASE = 0;    // R0 of register bank 0
inline constexpr uint8_t BANK1_BASE = 24;   // R0 of register bank 1
inline constexpr int BANK_REGISTERS = 8;    // R0..R7
inline constexpr uint8_t STACK_BASE = 8;    // first stack byte: slot 0, low byte
inline constexpr uint8_t STACK_TOP = 23;    // last stack byte: slot 7, high byte
inline constexpr int STACK_SLOT_BYTES = 2;  // low byte, then PSW bits 7-4 with return bits 11-8

// Program memory.
inline constexpr uint16_t RESET_VECTOR = 0;    // pc after a reset
inline constexpr uint16_t TIM_IRQ_VECTOR = 7;  // timer/counter interrupt entry
inline constexpr uint16_t EXT_IRQ_VECTOR = 9;  // external interrupt entry
inline constexpr uint16_t RUNAWAY_PC = 0xC00;  // pc above this stops the run loop

// Machine cycles: the most one instruction charges, and what an interrupt
// entry adds to the instruction after which it is taken.
inline constexpr int32_t MAX_INSTRUCTION_CYCLES = 3;
inline constexpr int32_t IRQ_ENTRY_CYCLES = 2;

// A run starts: its first runaway is noted (Machine::runaway_note).
inline void rearm_runaway_note(Machine& m) { m.runaway_note.armed = true; }

void exec(Machine& m);  // one instruction, then handle_clock
// Instructions, many per call, until key_done is set or, when frames > 0,
// that many frames have started; the machine is then exactly where as many
// calls of exec() would have left it. The run loop's engine. It also returns
// as soon as hook_instructions is set (at once, if it is set on entry): the
// caller then steps with exec() and calls the hook before each instruction.
void exec_frames(Machine& m, int32_t frames);
void init_cpu(Machine& m);    // reset
void ext_IRQ(Machine& m);     // request the external interrupt
void tim_IRQ(Machine& m);     // request the timer/counter interrupt
void make_psw(Machine& m);    // psw from the flags and sp
void unmake_psw(Machine& m);  // flags, bank and sp from psw
void push(Machine& m, int value);
uint8_t pull(Machine& m);
void undef(Machine& m, int op);  // report an unimplemented instruction
