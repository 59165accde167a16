// The machine's state by name, for the debugger: the registers its
// conditions read and "r" writes, and the memories its conditions, edits and
// dumps reach. Everything the debugger reads or writes by name goes through
// here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state.h"

// r0-r7 are those of the selected register bank; c, f0 and f1 read 0 or 1.
enum class Reg : uint8_t { A, R0, R1, R2, R3, R4, R5, R6, R7, Psw, C, F0, F1, T, Pc, Sp, P1, P2 };

// The register a name (of len bytes) names; false for any other name.
bool reg_by_name(const char* name, size_t len, Reg& out);
const char* reg_name(Reg r);

uint32_t reg_read(Reg r);

// Whether "r" may write r, and the values it may take: the range the save
// state gives the register's field (state.h), so an edit never makes a
// machine a state file would refuse.
bool reg_range(Reg r, FieldRange& out);
// Writes v, already checked against reg_range. psw sets the flags, the
// register bank and the stack pointer, as MOV PSW,A does; p1 applies the
// bank rule, as OUTL P1,A does.
void reg_write(Reg r, uint32_t v);

// The PSW as make_psw would assemble it, without storing it.
uint8_t psw_now();

enum class Space : uint8_t { Internal, External, Vdc };

uint32_t space_size(Space s);  // 64 or 256 bytes
// The byte at addr, taken modulo the size of the space; stored bytes, with
// no bus or device effect (the VDC's computed registers read as stored).
uint8_t space_read(Space s, uint32_t addr);
void space_write(Space s, uint32_t addr, uint8_t v);

// Machine cycles since start-up: frames started, each one frame long, and
// the cycles into the current frame.
int64_t total_cycles();
