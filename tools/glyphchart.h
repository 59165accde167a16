// The chart of the built-in glyphs for the programmer's reference: every
// glyph of the character set drawn large in a cell, with its number under
// it written in the same character set's digits.
#pragma once

struct BITMAP;

namespace glyphchart {

inline constexpr int COLUMNS = 8;      // glyphs per chart row
inline constexpr int SCALE = 4;        // screen pixels per glyph pixel
inline constexpr int NUMBER_SCALE = 2; // the same for the digits of the number
inline constexpr int MARGIN = 8;       // around the chart
inline constexpr int CELL_W = 48;      // one glyph and its number
inline constexpr int CELL_H = 56;
inline constexpr int GLYPH_X = 8;      // the glyph's top-left corner in its cell
inline constexpr int GLYPH_Y = 4;
inline constexpr int NUMBER_Y = 37;    // top of the number in its cell

// Colours, 0xRRGGBB.
inline constexpr int PAPER = 0x1c2230;
inline constexpr int CELL = 0x2c3448;
inline constexpr int INK = 0xffffff;
inline constexpr int NUMBER_INK = 0xf0c040;

int glyphs();                     // how many glyphs the chart shows
int cell_x(int glyph);            // left edge of the glyph's cell
int cell_y(int glyph);            // top edge of the glyph's cell
BITMAP* draw();                   // a 24-bit memory bitmap; the caller destroys it

}  // namespace glyphchart
