// The built-in character set: 63 glyphs of 8 rows, bit 7 leftmost.
#pragma once

#include <cstdint>

inline constexpr int CSET_SIZE = 504;
extern const uint8_t cset[CSET_SIZE];
