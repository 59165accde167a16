// The chart of the built-in glyphs: drawn from the character set, and the
// copy in docs/ is the one the build draws.
#include <gtest/gtest.h>

#include <allegro.h>
#include <loadpng.h>

#include <string>

#include "cset.h"
#include "glyphchart.h"

namespace {

struct Bitmap {
    BITMAP* b;
    explicit Bitmap(BITMAP* p) : b(p) {}
    ~Bitmap() {
        if (b) destroy_bitmap(b);
    }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
};

int rgb(BITMAP* b, int x, int y) {
    const int depth = bitmap_color_depth(b);
    const int c = getpixel(b, x, y);
    return (getr_depth(depth, c) << 16) | (getg_depth(depth, c) << 8) | getb_depth(depth, c);
}

Bitmap load(const std::string& path) {
    set_color_conversion(COLORCONV_NONE);
    return Bitmap(load_png(path.c_str(), nullptr));
}


// Every pixel of every glyph, and the cell around it, where the chart puts it.
TEST(GlyphChart, DrawsEveryGlyphFromTheCharacterSet) {
    Bitmap chart(glyphchart::draw());
    ASSERT_NE(chart.b, nullptr);
    ASSERT_EQ(glyphchart::glyphs(), 63);
    for (int g = 0; g < glyphchart::glyphs(); g++) {
        SCOPED_TRACE(g);
        const int x0 = glyphchart::cell_x(g) + glyphchart::GLYPH_X, y0 = glyphchart::cell_y(g) + glyphchart::GLYPH_Y;
        for (int row = 0; row < 8; row++) {
            for (int col = 0; col < 8; col++) {
                const bool set = cset[8 * g + row] & (0x80 >> col);
                // both corners of the scaled pixel
                for (int d : {0, glyphchart::SCALE - 1}) {
                    const int got = rgb(chart.b, x0 + col * glyphchart::SCALE + d, y0 + row * glyphchart::SCALE + d);
                    ASSERT_EQ(got, set ? glyphchart::INK : glyphchart::CELL) << "row " << row << " column " << col;
                }
            }
        }
    }
    // The 64th place of the last row stays empty paper.
    EXPECT_EQ(rgb(chart.b, glyphchart::cell_x(63) + glyphchart::CELL_W / 2, glyphchart::cell_y(63) + glyphchart::CELL_H / 2),
              glyphchart::PAPER);
}

// The number under a glyph is written with the digit glyphs: the cell of
// glyph 47 shows glyph 4 then glyph 7.
TEST(GlyphChart, NumbersEachGlyphWithTheSetsDigits) {
    Bitmap chart(glyphchart::draw());
    ASSERT_NE(chart.b, nullptr);
    const int s = glyphchart::NUMBER_SCALE;
    const int left = glyphchart::cell_x(47) + (glyphchart::CELL_W - 16 * s) / 2;
    const int top = glyphchart::cell_y(47) + glyphchart::NUMBER_Y;
    for (int digit = 0; digit < 2; digit++) {
        const int glyph = digit == 0 ? 4 : 7;
        for (int row = 0; row < 8; row++) {
            for (int col = 0; col < 8; col++) {
                const bool set = cset[8 * glyph + row] & (0x80 >> col);
                const int got = rgb(chart.b, left + (digit * 8 + col) * s, top + row * s);
                ASSERT_EQ(got, set ? glyphchart::NUMBER_INK : glyphchart::CELL)
                    << "digit " << digit << " row " << row << " column " << col;
            }
        }
    }
}

// docs/glyphs.png, the build's drawing and the drawing made here are the
// same picture, pixel for pixel (the PNG bytes may differ with the
// compressor, the pixels may not).
TEST(GlyphChart, CommittedCopyIsWhatTheBuildDraws) {
    Bitmap committed = load(std::string(ZORVIC_SOURCE_DIR) + "/docs/glyphs.png");
    Bitmap built = load(std::string(ZORVIC_DOCS_DIR) + "/glyphs.png");
    Bitmap drawn(glyphchart::draw());
    ASSERT_NE(committed.b, nullptr) << "docs/glyphs.png is missing";
    ASSERT_NE(built.b, nullptr) << "the build draws docs/glyphs.png into the build folder";
    ASSERT_NE(drawn.b, nullptr);
    for (BITMAP* other : {built.b, drawn.b}) {
        ASSERT_EQ(committed.b->w, other->w);
        ASSERT_EQ(committed.b->h, other->h);
        for (int y = 0; y < other->h; y++)
            for (int x = 0; x < other->w; x++)
                ASSERT_EQ(rgb(committed.b, x, y), rgb(other, x, y))
                    << "at " << x << "," << y << ": copy the build's docs/glyphs.png into docs/";
    }
}

}  // namespace
