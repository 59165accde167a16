// The debugger's "vdc": the register file as what it means, field by field.
#pragma once

#include "machine.h"

// Prints the decoded registers (the same bytes "video" dumps) on standard
// output: control, colours, collision, each character, quad and sprite,
// the grid and the sound registers. Reads only; changes nothing.
void print_vdc(const Machine& m);
