// The 8048 processor: its state as globals, the reset, the interrupt entries
// and the one-instruction-per-call interpreter.
#pragma once

#include <cstdint>
#include <string>

// Flag forms: cy and f1 hold 0 or 1; ac, f0 and bs hold their PSW bit
// (0x40, 0x20, 0x10), so the PSW is their plain OR.
extern uint8_t acc;       // accumulator A
extern uint8_t cy;        // carry C, 0 or 1
extern uint8_t ac;        // auxiliary carry, 0 or 0x40
extern uint8_t f0;        // user flag F0, 0 or 0x20
extern uint8_t f1;        // user flag F1, 0 or 1 (not in the PSW)
extern uint8_t bs;        // register bank select, 0 or 0x10
extern uint8_t psw;       // PSW as last assembled by make_psw or loaded by MOV PSW,A
extern uint8_t sp;        // internal-RAM address of the next free stack byte, 8..23
extern uint8_t reg_pnt;   // internal-RAM address of R0 of the selected bank, 0 or 24
extern uint16_t pc;       // program counter
extern uint16_t lastpc;   // address of the opcode being executed
extern uint16_t A11;      // memory-bank bit applied to JMP/CALL targets, 0 or 0x800
extern uint16_t A11ff;    // memory-bank flip-flop as last selected, 0 or 0x800
extern uint8_t irq_ex;    // interrupt in service: 0 none, 1 external, 2 timer
extern uint8_t xirq_en;   // external interrupt enabled
extern uint8_t tirq_en;   // timer/counter interrupt enabled
extern uint8_t timer;     // timer/counter register T
extern uint8_t timer_on;  // timer mode running
extern uint8_t count_on;  // event counter mode running
extern uint8_t t_flag;    // timer overflow flag (JTF)
extern uint8_t t0;        // test input T0, always low
extern uint8_t p1;        // port 1 latch (written through write_p1)
extern uint8_t p2;        // port 2 latch
extern int32_t clk;       // machine cycles of the instruction in progress
extern uint8_t intRAM[64];  // internal data memory

// Internal data memory layout.
inline constexpr uint8_t BANK0_BASE = 0;    // R0 of register bank 0
inline constexpr uint8_t BANK1_BASE = 24;   // R0 of register bank 1
inline constexpr int BANK_REGISTERS = 8;    // R0..R7
inline constexpr uint8_t STACK_BASE = 8;    // first stack byte: slot 0, low byte
inline constexpr uint8_t STACK_TOP = 23;    // last stack byte: slot 7, high byte
inline constexpr int STACK_SLOT_BYTES = 2;  // low byte, then PSW bits 7-4 with return bits 11-8

// The value make_psw stores, computed alone.
inline uint8_t assembled_psw() {
    return static_cast<uint8_t>((cy << 7) | ac | f0 | bs | 0x08 | ((sp - STACK_BASE) >> 1));
}

// Program memory.
inline constexpr uint16_t RESET_VECTOR = 0;    // pc after a reset
inline constexpr uint16_t TIM_IRQ_VECTOR = 7;  // timer/counter interrupt entry
inline constexpr uint16_t EXT_IRQ_VECTOR = 9;  // external interrupt entry
inline constexpr uint16_t RUNAWAY_PC = 0xC00;  // pc above this stops the run loop

// Machine cycles: the most one instruction charges, and what an interrupt
// entry adds to the instruction after which it is taken.
inline constexpr int32_t MAX_INSTRUCTION_CYCLES = 3;
inline constexpr int32_t IRQ_ENTRY_CYCLES = 2;

// What the runaway guard met when the pc last went past RUNAWAY_PC, for the
// line on standard error that says what happened. The guard notes it once
// per stop: when the instruction before was inside the program space, or,
// for a pc already past the end, once after each rearm_runaway_note() (a
// new run). Stepping on while the pc stays past the end notes nothing more.
struct RunawayNote {
    bool pending;   // noted, and not yet reported
    bool armed;     // the guard notes even a pc that was already past the end
    uint16_t pc;    // the pc the guard met
    uint16_t last;  // the instruction before it
};
extern RunawayNote runaway_note;

// "Stopped: the program counter reached c81, past the cartridge's end (last
// instruction at 40d)": the one text of a runaway stop, wherever it is told.
std::string runaway_line(uint16_t pc, uint16_t last);
// Writes the pending note's line to standard error and clears it; false
// when nothing is pending.
bool report_runaway();
void rearm_runaway_note();  // a run starts: its first runaway is noted

void exec();        // one instruction, then handle_clock
// Instructions, many per call, until key_done is set or, when frames > 0,
// that many frames have started; the machine is then exactly where as many
// calls of exec() would have left it. The run loop's engine. It also returns
// as soon as hook_instructions is set (at once, if it is set on entry): the
// caller then steps with exec() and calls the hook before each instruction.
void exec_frames(int32_t frames);
void init_cpu();    // reset
void ext_IRQ();     // request the external interrupt
void tim_IRQ();     // request the timer/counter interrupt
void make_psw();    // psw from the flags and sp
void unmake_psw();  // flags, bank and sp from psw
void push(int value);
uint8_t pull();
void undef(int op);  // report an unimplemented instruction

