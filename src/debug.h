// The console debugger, the disassembler and the register display.
#pragma once

#include <cstdint>

int disasm(uint16_t addr);  // prints one instruction line, returns its byte count
void show_reg();            // prints the nine-line register display
void debug();               // the command loop; returns on "q" or end of input
