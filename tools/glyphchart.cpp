#include "glyphchart.h"

#include <allegro.h>

#include "cset.h"

namespace glyphchart {

namespace {

constexpr int GLYPH_ROWS = 8;
constexpr int GLYPH_BYTES = 8;

int colour(int rgb) { return makecol_depth(24, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Glyph g of the character set with its top-left corner at (x, y), each
// pixel a square of `scale`; only the set pixels are drawn.
void put_glyph(BITMAP* b, int g, int x, int y, int scale, int ink) {
    for (int row = 0; row < GLYPH_ROWS; row++) {
        const uint8_t bits = cset[g * GLYPH_BYTES + row];
        for (int col = 0; col < 8; col++) {
            if (bits & (0x80 >> col))
                rectfill(b, x + col * scale, y + row * scale, x + (col + 1) * scale - 1, y + (row + 1) * scale - 1,
                         ink);
        }
    }
}

}  // namespace

int glyphs() { return CSET_SIZE / GLYPH_BYTES; }
int cell_x(int glyph) { return MARGIN + (glyph % COLUMNS) * CELL_W; }
int cell_y(int glyph) { return MARGIN + (glyph / COLUMNS) * CELL_H; }

BITMAP* draw() {
    const int rows = (glyphs() + COLUMNS - 1) / COLUMNS;
    BITMAP* b = create_bitmap_ex(24, 2 * MARGIN + COLUMNS * CELL_W, 2 * MARGIN + rows * CELL_H);
    if (!b) return nullptr;
    clear_to_color(b, colour(PAPER));
    for (int g = 0; g < glyphs(); g++) {
        const int x = cell_x(g), y = cell_y(g);
        rectfill(b, x + 2, y + 2, x + CELL_W - 3, y + CELL_H - 3, colour(CELL));
        put_glyph(b, g, x + GLYPH_X, y + GLYPH_Y, SCALE, colour(INK));
        // The number in the character set's own digits (glyphs 0-9), centred.
        const int digits = g < 10 ? 1 : 2;
        const int width = digits * 8 * NUMBER_SCALE;
        int nx = x + (CELL_W - width) / 2;
        if (digits == 2) {
            put_glyph(b, g / 10, nx, y + NUMBER_Y, NUMBER_SCALE, colour(NUMBER_INK));
            nx += 8 * NUMBER_SCALE;
        }
        put_glyph(b, g % 10, nx, y + NUMBER_Y, NUMBER_SCALE, colour(NUMBER_INK));
    }
    return b;
}

}  // namespace glyphchart
