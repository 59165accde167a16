// Placeholder: the debugger is being written.
#include "debug.h"

int disasm(uint16_t) { return 1; }
void show_reg() {}
void debug() {}
