// Placeholder: the disassembler table is being written.
#include "table.h"

const LookupRow lookup[256] = {};
