// Placeholder: the glyph table is being written.
#include "cset.h"

const uint8_t cset[CSET_SIZE] = {};
