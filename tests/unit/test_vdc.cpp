// The band rasterizer and the collision state: pixel-exact checks of the
// frame buffer and the collision buffer against pictures worked out by hand
// from the register layouts, and collision reads for small scenes.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cset.h"
#include "test_machine.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

constexpr uint8_t UNTOUCHED = 0xEE;  // a palette index no drawing produces

struct Rect {
    int line, x, h, w;
};

// An expected picture: a filled frame with rectangles painted on it. The
// rectangles are given in frame-buffer coordinates and must lie inside it.
struct Picture {
    std::vector<uint8_t> pix;
    explicit Picture(uint8_t fill) : pix(FB_SIZE, fill) {}
    void paint(const Rect& r, uint8_t v) {
        for (int dy = 0; dy < r.h; dy++)
            for (int dx = 0; dx < r.w; dx++) pix[(r.line + dy) * FB_WIDTH + r.x + dx] = v;
    }
    void add_bits(const Rect& r, uint8_t bits) {
        for (int dy = 0; dy < r.h; dy++)
            for (int dx = 0; dx < r.w; dx++) pix[(r.line + dy) * FB_WIDTH + r.x + dx] |= bits;
    }
    // Eight 2x2 pixels per row byte, bit 7 leftmost, row r on lines top + 2r.
    void glyph_rows(int top, int x, const std::vector<uint8_t>& rows, uint8_t v) {
        for (size_t r = 0; r < rows.size(); r++)
            for (int i = 0; i < 8; i++)
                if (rows[r] & (0x80 >> i)) paint({top + 2 * static_cast<int>(r), x + 2 * i, 2, 2}, v);
    }
};

// Compares a whole buffer with the expected picture; reports the first few
// differing pixels by line and column.
void expect_buffer(const uint8_t* got, const Picture& want, const char* what) {
    int shown = 0, differ = 0;
    for (int p = 0; p < FB_SIZE; p++) {
        if (got[p] == want.pix[p]) continue;
        if (shown++ < 6)
            ADD_FAILURE() << what << " at line " << p / FB_WIDTH << ", column " << p % FB_WIDTH << ": got 0x"
                          << std::hex << int(got[p]) << ", want 0x" << int(want.pix[p]);
        differ++;
    }
    EXPECT_EQ(differ, 0) << what << ": pixels differing";
}

class VdcTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_machine();
        std::memset(machine.vdc.VDCwrite, 0, sizeof machine.vdc.VDCwrite);
        std::memset(machine.vdc.coltab, 0, sizeof machine.vdc.coltab);
        std::memset(machine.vdc.col, 0, FB_SIZE);
        std::memset(machine.vdc.vscreen, UNTOUCHED, FB_SIZE);
        // Zeroed registers would show digit 0 on every character; a y past
        // the last character line hides the ones a test does not place.
        for (int k = 0; k < 12; k++) machine.vdc.VDCwrite[0x10 + 4 * k] = 0xFF;
        for (int q = 0; q < 4; q++) machine.vdc.VDCwrite[0x40 + 16 * q] = 0xFF;
        machine.vdc.last_line = 0;
        machine.bus.master_clk = 0;
    }

    static void draw_whole_frame() {
        machine.vdc.clip_low = 0;
        machine.vdc.clip_high = FB_SIZE;
        draw_display(machine);
    }

    static void set_regs(std::initializer_list<std::pair<int, uint8_t>> regs) {
        for (auto& r : regs) machine.vdc.VDCwrite[r.first] = r.second;
    }

    // Sprite s at y, x with attributes a and shape rows, unused bytes set to noise.
    static void set_sprite(int s, uint8_t y, uint8_t x, uint8_t a, const uint8_t (&shape)[8]) {
        machine.vdc.VDCwrite[4 * s + 0] = y;
        machine.vdc.VDCwrite[4 * s + 1] = x;
        machine.vdc.VDCwrite[4 * s + 2] = a;
        machine.vdc.VDCwrite[4 * s + 3] = 0xFF;  // not used by the chip
        std::memcpy(machine.vdc.VDCwrite + 0x80 + 8 * s, shape, 8);
    }

    static void set_char(int k, uint8_t y, uint8_t x, uint8_t ptr, uint8_t attr) {
        machine.vdc.VDCwrite[0x10 + 4 * k + 0] = y;
        machine.vdc.VDCwrite[0x10 + 4 * k + 1] = x;
        machine.vdc.VDCwrite[0x10 + 4 * k + 2] = ptr;
        machine.vdc.VDCwrite[0x10 + 4 * k + 3] = attr;
    }
};

// ---------------------------------------------------------------- sprites

struct SpriteCase {
    const char* why;
    int s;
    uint8_t y, x, attr;
    uint8_t shape[8];
    uint8_t colour;  // palette index the sprite shows in
    std::vector<Rect> drawn;
};

// Column = 2 * (x - 8); a shape pixel is 2x2 (4x4 double size); bit 0 leftmost.
// Attribute bits 0, 1, 6 and 7 are not used and are set in every case.
const SpriteCase SPRITE_CASES[] = {
    {"plain sprite: column 24, colour 5, bit 0 left and bit 7 right", 0, 40, 20, 0x28 | 0xC3,
     {0x01, 0, 0, 0x18, 0, 0, 0, 0x80}, 0x15,
     {{40, 24, 2, 2}, {46, 30, 2, 4}, {54, 38, 2, 2}}},
    {"double size doubles every shape pixel", 2, 40, 20, 0x28 | 0x04 | 0xC3,
     {0x01, 0, 0, 0x18, 0, 0, 0, 0x80}, 0x15,
     {{40, 24, 4, 4}, {52, 36, 4, 8}, {68, 52, 4, 4}}},
    {"x = 8 starts at column 0", 1, 100, 8, 0x38, {0xFF, 0, 0, 0, 0, 0, 0, 0}, 0x17, {{100, 0, 2, 16}}},
    {"x = 7 is not drawn", 0, 100, 7, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x10, {}},
    {"x = 172 is not drawn", 0, 100, 172, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x10, {}},
    {"y = 0 is not drawn", 3, 0, 40, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x10, {}},
    {"y = 224 is not drawn", 0, 224, 40, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x10, {}},
    {"y = 1 is drawn", 0, 1, 8, 0, {0x01, 0, 0, 0, 0, 0, 0, 0}, 0x10, {{1, 0, 2, 2}}},
    {"y = 223 is drawn", 0, 223, 8, 0x08, {0xFF, 0, 0, 0, 0, 0, 0, 0xFF}, 0x11,
     {{223, 0, 2, 16}, {237, 0, 2, 16}}},
    {"x = 165: the right ten columns continue on the next lines", 0, 60, 165, 0x10,
     {0xFF, 0, 0, 0, 0, 0, 0, 0}, 0x12, {{60, 314, 2, 6}, {61, 0, 2, 10}}},
    {"x = 171 starts at column 326 of its line, so one line lower at column 6", 1, 60, 171, 0x10,
     {0xFF, 0, 0, 0, 0, 0, 0, 0}, 0x12, {{61, 6, 2, 16}}},
    {"double size at y = 223 loses its rows below line 249", 0, 223, 8, 0x04 | 0x30,
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x16, {{223, 0, 27, 32}}},
};

TEST_F(VdcTest, SpritesLandAtTheirPlaceInTheirColour) {
    for (const auto& c : SPRITE_CASES) {
        SCOPED_TRACE(c.why);
        SetUp();
        set_sprite(c.s, c.y, c.x, c.attr, c.shape);
        draw_whole_frame();

        Picture frame(0), bits(0);
        for (const auto& r : c.drawn) {
            frame.paint(r, c.colour);
            bits.paint(r, static_cast<uint8_t>(1 << c.s));
        }
        expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
        expect_buffer(machine.vdc.col, bits, "collision buffer");
    }
}

// ---------------------------------------------------------------- characters

// Glyphs 46 (slash), 47 (solid block) and 48 (the number 10) of the console's character set.
const uint8_t GLYPHS_46_TO_48[24] = {
    0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0x00,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
    0xCE, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xCE, 0x00,
};

struct RowCountCase {
    int ptr_low, line_low;  // ptr AND 7, (y >> 1) AND 7
    bool odd_y;             // y one above the even line: same top, same rows
    int rows;               // from the row-count table, s = ptr_low + line_low
};

const RowCountCase ROW_COUNT_CASES[] = {
    {0, 0, false, 8}, {1, 0, true, 7},  {0, 2, false, 6}, {3, 0, false, 5}, {2, 2, true, 4},
    {5, 0, false, 3}, {6, 0, false, 9}, {3, 3, true, 9},  {0, 6, false, 9}, {7, 0, false, 8},
    {4, 3, false, 8}, {7, 1, true, 7},  {4, 5, false, 6}, {7, 3, false, 5}, {4, 7, false, 4},
    {6, 6, true, 3},  {6, 7, false, 2}, {7, 7, false, 1},
};

// The pointer and line are chosen so that the glyph offset is 0x170 + s: the
// character begins in glyph 46 at row s and, for the longer counts, runs into
// glyphs 47 and 48. Drawing one row too many or too few shows wherever the
// row concerned is not blank.
TEST_F(VdcTest, CharacterRowCountFollowsPointerAndLine) {
    for (const auto& c : ROW_COUNT_CASES) {
        const int s = c.ptr_low + c.line_low;
        SCOPED_TRACE("s = " + std::to_string(s) + ", pointer low " + std::to_string(c.ptr_low));
        SetUp();
        const int half = 32 + c.line_low;                 // y >> 1
        const uint8_t y = static_cast<uint8_t>(2 * half + (c.odd_y ? 1 : 0));
        const uint8_t ptr = static_cast<uint8_t>(80 + c.ptr_low);  // 80 + 32 + 256 = 0x170
        const int colour = s & 7;
        // bit 0: ninth offset bit; bits 1-3: colour; bits 4-7 not used.
        set_char(0, y, 60, ptr, static_cast<uint8_t>(0xF1 | (colour << 1)));
        draw_whole_frame();

        std::vector<uint8_t> rows(GLYPHS_46_TO_48 + s, GLYPHS_46_TO_48 + s + c.rows);
        Picture frame(0);
        frame.glyph_rows(2 * half, 2 * 60 - 16, rows, static_cast<uint8_t>(0x10 + colour));
        expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
    }
}

TEST_F(VdcTest, CharacterVerticalLimit) {
    // Glyph 47 from its first row: 14 + (213 >> 1) + 256 = 376 = 8 * 47.
    set_char(0, 213, 20, 14, 0x01);
    set_char(1, 214, 60, 13, 0x01);  // also at glyph 47, but below the limit
    set_char(2, 255, 100, 0, 0x01);
    draw_whole_frame();
    Picture frame(0);
    frame.paint({212, 24, 14, 16}, 0x10);  // starts on line 212, seven rows
    expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
}

TEST_F(VdcTest, CharacterLeftOfColumnZeroEndsTheLineAbove) {
    // x = 4 puts the left edge 8 pixels before column 0. Glyph 47 (solid),
    // seven rows: 376 = 120 + (y >> 1) + 256.
    set_char(0, 40, 4, 100, 0x01);
    set_char(1, 0, 4, 120, 0x01);
    draw_whole_frame();
    Picture frame(0);
    frame.paint({40, 0, 14, 8}, 0x10);
    frame.paint({39, 312, 14, 8}, 0x10);
    // On line 0 the part before column 0 has no line above and is dropped.
    frame.paint({0, 0, 14, 8}, 0x10);
    frame.paint({0, 312, 13, 8}, 0x10);
    frame.pix[0] = 0;  // index 0 is clip_low of a whole frame: background only
    expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
}

struct GlyphOffsetCase {
    const char* why;
    uint8_t y, ptr, attr;
    std::vector<uint8_t> rows;  // what lines y.. show, then nothing
};

const GlyphOffsetCase GLYPH_OFFSET_CASES[] = {
    {"an offset of 512 wraps to the start of the set: 240 + 16 + 256 is glyph 0", 32, 0xF0, 0x01,
     {0x7C, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0x7C}},
    {"an offset past 512 wraps as well: 248 + 16 + 256 = 520 is glyph 1", 32, 0xF8, 0x01,
     {0x18, 0x38, 0x18, 0x18, 0x18, 0x18, 0x3C}},
    {"without the ninth bit the same pointer is glyph 33 (letter Z)", 32, 0xF8, 0x00,
     {0x7E, 0x06, 0x0C, 0x18, 0x30, 0x60, 0x7E}},
    {"offsets 504-511 lie past the table and show nothing", 0, 0xF8, 0x01, {}},
    {"nine rows from offset 502 show the ship's last row, then blanks past the table", 0, 0xF6, 0x01,
     {0x7E}},
};

TEST_F(VdcTest, GlyphOffsetWrapsAndRowsPastTheTableAreBlank) {
    for (const auto& c : GLYPH_OFFSET_CASES) {
        SCOPED_TRACE(c.why);
        SetUp();
        set_char(3, c.y, 40, c.ptr, c.attr);
        draw_whole_frame();
        Picture frame(0);
        frame.glyph_rows(c.y & 0xFE, 64, c.rows, 0x10);
        expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
    }
}

TEST_F(VdcTest, QuadCharactersStepSixteenAndWrapAt256) {
    // Quad 1 at y = 100, x = 250; each character at glyph 47 row 0
    // (70 + 50 + 256 = 376), in colours 1 to 4. Bytes 0 and 1 of characters
    // 1-3 are not used and hold noise.
    const int base = 0x50;
    set_regs({{base + 0, 100}, {base + 1, 250}});
    for (int m = 0; m < 4; m++) {
        machine.vdc.VDCwrite[base + 4 * m + 2] = 70;
        machine.vdc.VDCwrite[base + 4 * m + 3] = static_cast<uint8_t>(0x01 | ((m + 1) << 1));
        if (m > 0) machine.vdc.VDCwrite[base + 4 * m + 0] = machine.vdc.VDCwrite[base + 4 * m + 1] = 0x33;
    }
    draw_whole_frame();

    Picture frame(0);
    // x = 250: column 484 of line 100 is column 164 of line 101.
    frame.paint({101, 164, 14, 16}, 0x11);
    frame.paint({100, 4, 14, 16}, 0x12);   // x = 10
    frame.paint({100, 36, 14, 16}, 0x13);  // x = 26
    frame.paint({100, 68, 14, 16}, 0x14);  // x = 42
    expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
    Picture bits(0);
    for (const Rect& r : {Rect{101, 164, 14, 16}, Rect{100, 4, 14, 16}, Rect{100, 36, 14, 16}, Rect{100, 68, 14, 16}})
        bits.paint(r, 0x80);
    expect_buffer(machine.vdc.col, bits, "collision buffer");
}

// ---------------------------------------------------------------- grid and background

struct GridCase {
    const char* why;
    std::vector<std::pair<int, uint8_t>> regs;
    uint8_t background, colour;
    std::vector<Rect> segments, bars;
};

std::vector<std::pair<int, uint8_t>> all_grid_bits() {
    std::vector<std::pair<int, uint8_t>> regs;
    for (int a = 0xC0; a <= 0xC8; a++) regs.push_back({a, 0xFF});
    for (int a = 0xE0; a <= 0xE9; a++) regs.push_back({a, 0xFF});
    regs.push_back({0xD0, 0x01});
    return regs;
}

std::vector<Rect> every_segment() {
    std::vector<Rect> r;
    for (int i = 0; i <= 8; i++) r.push_back({24 + 24 * i, 0, 3, 292});
    return r;
}

std::vector<Rect> every_narrow_bar() {
    std::vector<Rect> r;
    for (int i = 0; i < 8; i++)
        for (int j = 0; j <= 9; j++) r.push_back({24 + 24 * i, 32 * j, 26, 4});
    return r;
}

std::vector<std::pair<int, uint8_t>> with(std::vector<std::pair<int, uint8_t>> regs,
                                          std::initializer_list<std::pair<int, uint8_t>> more) {
    regs.insert(regs.end(), more);
    return regs;
}

// 0xA3: bits 0-2 grid colour, 3-5 background, 6 brightness.
const GridCase GRID_CASES[] = {
    {"segment of row 0, column 0", {{0xA0, 0x08}, {0xA3, 0x0A}, {0xC0, 0x01}}, 1, 2, {{24, 0, 3, 36}}, {}},
    {"bright segment of row 7, column 8", {{0xA0, 0x08}, {0xA3, 0x44}, {0xC8, 0x80}}, 0, 12, {{192, 256, 3, 36}}, {}},
    {"bit 0 of 0xD0 draws the whole ninth row", {{0xA0, 0x08}, {0xA3, 0x3D}, {0xD0, 0x01}}, 7, 5, {{216, 0, 3, 292}}, {}},
    {"the other bits of 0xD0 draw nothing", {{0xA0, 0x08}, {0xA3, 0x3D}, {0xD0, 0xFE}}, 7, 5, {}, {}},
    {"narrow bars of rows 0 and 7 in columns 0 and 9", {{0xA0, 0x08}, {0xA3, 0x47}, {0xE0, 0x01}, {0xE9, 0x80}},
     0, 15, {}, {{24, 0, 26, 4}, {192, 288, 26, 4}}},
    {"wide bars are 32 pixels wide", {{0xA0, 0x88}, {0xA3, 0x13}, {0xE0, 0x01}, {0xE9, 0x80}},
     2, 3, {}, {{24, 0, 26, 32}, {192, 288, 26, 32}}},
    {"everything on: segments to column 291 and line 218", with(all_grid_bits(), {{0xA0, 0x08}, {0xA3, 0x41}}),
     0, 9, every_segment(), every_narrow_bar()},
    {"grid disabled draws nothing of the grid", with(all_grid_bits(), {{0xA0, 0x00}, {0xA3, 0x31}}), 6, 1, {}, {}},
    {"registers between the grid blocks have no effect",
     {{0xA0, 0x08}, {0xA3, 0x09}, {0xC9, 0xFF}, {0xCF, 0xFF}, {0xD1, 0xFF}, {0xD8, 0xFF}, {0xEA, 0xFF}, {0xFF, 0xFF}},
     1, 1, {}, {}},
};

TEST_F(VdcTest, GridSegmentsAndBarsOverTheBackground) {
    for (const auto& c : GRID_CASES) {
        SCOPED_TRACE(c.why);
        SetUp();
        for (auto& r : c.regs) machine.vdc.VDCwrite[r.first] = r.second;
        draw_whole_frame();

        Picture frame(c.background), bits(0);
        for (const auto& r : c.segments) {
            frame.paint(r, c.colour);
            bits.add_bits(r, 0x20);
        }
        for (const auto& r : c.bars) {
            frame.paint(r, c.colour);
            bits.add_bits(r, 0x10);
        }
        expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
        expect_buffer(machine.vdc.col, bits, "collision buffer");
    }
}

// A bit already in the collision buffer under any one pixel of a grid run
// reaches the run's table entry. Without a presentation (debug mode) bits
// stay from earlier frames at any column.
TEST_F(VdcTest, GridRunsGatherTheBitsUnderEveryPixel) {
    struct Run {
        const char* why;
        uint8_t control, bit;
        int reg, width;
    };
    const Run runs[] = {
        {"segment of row 0, column 1", 0x08, 0x20, 0xC1, 36},
        {"wide bar of row 0, column 1", 0x88, 0x10, 0xE1, 32},
        {"narrow bar of row 0, column 1", 0x08, 0x10, 0xE1, 4},
    };
    for (const auto& r : runs) {
        for (int x = 0; x < r.width; x++) {
            SCOPED_TRACE(std::string(r.why) + ", column " + std::to_string(32 + x));
            SetUp();
            set_regs({{0xA0, r.control}, {r.reg, 0x01}});
            machine.vdc.col[25 * 320 + 32 + x] = 0x04;  // left by sprite 2
            draw_whole_frame();
            EXPECT_EQ(machine.vdc.coltab[r.bit], r.bit | 0x04);
        }
    }
}

TEST_F(VdcTest, StackingOrderOfOverlappingObjects) {
    // Grid row 0, column 1: segment on lines 24-26, columns 32-67; bar on
    // lines 24-49, columns 32-35; grid colour 6.
    set_regs({{0xA0, 0x08}, {0xA3, 0x06}, {0xC1, 0x01}, {0xE1, 0x01}});
    // Character 5: lines 24-37, columns 32-47, glyph 47 (108 + 12 + 256), colour 1.
    set_char(5, 24, 24, 108, 0x01 | (1 << 1));
    // Quad 0: its first character on lines 24-37, columns 34-49, colour 2; the
    // other three show the blank glyph 12 (84 + 12 = 96).
    set_regs({{0x40, 24}, {0x41, 25}, {0x42, 108}, {0x43, 0x01 | (2 << 1)},
              {0x46, 84}, {0x4A, 84}, {0x4E, 84}});
    // All four sprites on lines 24-25, columns 32-33, in colours 3 to 6.
    const uint8_t dot[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
    for (int s = 0; s < 4; s++) set_sprite(s, 24, 24, static_cast<uint8_t>((3 + s) << 3), dot);
    draw_whole_frame();

    struct Point {
        const char* why;
        int line, x;
        uint8_t colour, bits;
    };
    const Point points[] = {
        {"sprite 3 over every other object", 24, 32, 0x16, 0xBF},
        {"quad character over character, bar and segment", 26, 34, 0x12, 0xB0},
        {"character over bar and segment", 26, 33, 0x11, 0xB0},
        {"character over bar", 30, 33, 0x11, 0x90},
        {"quad character over segment", 26, 48, 0x12, 0xA0},
        {"segment alone", 26, 60, 0x06, 0x20},
        {"bar alone", 45, 33, 0x06, 0x10},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.why);
        EXPECT_EQ(machine.vdc.vscreen[p.line * 320 + p.x], p.colour);
        EXPECT_EQ(machine.vdc.col[p.line * 320 + p.x], p.bits);
    }
    // Each class sees only what was drawn before it.
    EXPECT_EQ(machine.vdc.coltab[0x20], 0x20);
    EXPECT_EQ(machine.vdc.coltab[0x10], 0x30);
    EXPECT_EQ(machine.vdc.coltab[0x80], 0xB0);
    EXPECT_EQ(machine.vdc.coltab[0x01], 0xB1);
    EXPECT_EQ(machine.vdc.coltab[0x02], 0xB3);
    EXPECT_EQ(machine.vdc.coltab[0x04], 0xB7);
    EXPECT_EQ(machine.vdc.coltab[0x08], 0xBF);
}

// ---------------------------------------------------------------- bands

TEST_F(VdcTest, PixelAtClipLowKeepsTheBackground) {
    const uint8_t full[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    set_sprite(0, 99, 20, 0x08, full);  // lines 99-114, columns 24-39
    machine.vdc.VDCwrite[0xA3] = 3 << 3;
    machine.vdc.clip_low = 100 * 320 + 24;
    machine.vdc.clip_high = 120 * 320;
    draw_display(machine);

    Picture frame(UNTOUCHED), bits(0);
    for (int p = machine.vdc.clip_low; p < machine.vdc.clip_high; p++) frame.pix[p] = 3;
    frame.paint({100, 25, 1, 15}, 0x11);
    frame.paint({101, 24, 14, 16}, 0x11);
    bits.paint({100, 25, 1, 15}, 0x01);
    bits.paint({101, 24, 14, 16}, 0x01);
    expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
    expect_buffer(machine.vdc.col, bits, "collision buffer");
}

struct BandCase {
    int32_t master_clk;
    int lines;          // frame-buffer lines drawn: line L needs master_clk >= 20 * (L + 6)
    int32_t last_line;  // the beam line, not limited to the frame
};

const BandCase BAND_CASES[] = {
    {0, 0, 0}, {119, 0, 0}, {120, 1, 1}, {2099, 99, 99}, {2100, 100, 100}, {5000, 245, 245}, {5494, 250, 269},
};

TEST_F(VdcTest, BandReachesTheBeamLine) {
    for (const auto& c : BAND_CASES) {
        SCOPED_TRACE("master_clk " + std::to_string(c.master_clk));
        SetUp();
        machine.vdc.VDCwrite[0xA3] = 5 << 3;
        machine.bus.master_clk = c.master_clk;
        draw_region(machine);
        Picture frame(UNTOUCHED);
        if (c.lines > 0) frame.paint({0, 0, c.lines, 320}, 5);
        expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
        EXPECT_EQ(machine.vdc.last_line, c.last_line);
    }
}

TEST_F(VdcTest, BandsUseTheRegistersOfTheirTime) {
    const uint8_t full[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    set_sprite(0, 90, 20, 0x08, full);  // lines 90-105, columns 24-39
    machine.vdc.VDCwrite[0xA3] = 1 << 3;
    machine.bus.master_clk = 2100;  // beam at line 100: lines 0-99
    draw_region(machine);

    machine.vdc.VDCwrite[1] = 40;  // the sprite moves to column 64
    machine.vdc.VDCwrite[0xA3] = 2 << 3;
    machine.bus.master_clk = 5494;  // vertical blank: the rest of the frame
    draw_region(machine);
    EXPECT_EQ(machine.vdc.last_line, 269) << "not limited to the 250 lines";

    machine.vdc.VDCwrite[0xA3] = 4 << 3;
    machine.vdc.VDCwrite[1] = 60;
    machine.bus.master_clk = 5600;  // a later call in the same frame finds nothing to draw
    draw_region(machine);

    Picture frame(1);
    frame.paint({100, 0, 150, 320}, 2);
    frame.paint({90, 24, 10, 16}, 0x11);
    frame.paint({100, 64, 6, 16}, 0x11);
    expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
}

struct SplitCase {
    const char* why;
    void (*scene)();
    int32_t split_clk;  // master_clk of the first band; the second is the vertical blank
    int split_line;     // first line of the second band
    uint8_t colour;
    std::vector<Rect> drawn;
};

// Wrapped objects: column 314 of a line continues at column 0 of the next.
const SplitCase SPLIT_CASES[] = {
    {"a sprite whose last line wraps into the next band",
     [] {
         const uint8_t full[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
         machine.vdc.VDCwrite[0] = 84;   // lines 84-99
         machine.vdc.VDCwrite[1] = 165;  // column 314
         std::memcpy(machine.vdc.VDCwrite + 0x80, full, 8);
     },
     2100, 100, 0x10, {{84, 314, 16, 6}, {85, 0, 16, 10}}},
    {"a character whose last line wraps into the next band",
     [] {
         machine.vdc.VDCwrite[0x10] = 86;   // lines 86-99
         machine.vdc.VDCwrite[0x11] = 165;  // column 314
         machine.vdc.VDCwrite[0x12] = 77;   // glyph 47: 77 + 43 + 256
         machine.vdc.VDCwrite[0x13] = 0x01;
     },
     2100, 100, 0x10, {{86, 314, 14, 6}, {87, 0, 14, 10}}},
    {"a double-size sprite whose pixels straddle the line end at the band boundary",
     [] {
         const uint8_t full[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
         machine.vdc.VDCwrite[0] = 68;    // lines 68-99
         machine.vdc.VDCwrite[1] = 167;   // column 318: each 4-pixel run crosses the line end
         machine.vdc.VDCwrite[2] = 0x04;
         std::memcpy(machine.vdc.VDCwrite + 0x80, full, 8);
     },
     2100, 100, 0x10, {{68, 318, 32, 2}, {69, 0, 32, 30}}},
    {"a grid row split between two bands",
     [] {
         machine.vdc.VDCwrite[0xA0] = 0x08;
         machine.vdc.VDCwrite[0xC0] = 0x01;  // lines 24-26, columns 0-35
         machine.vdc.VDCwrite[0xE0] = 0x01;  // lines 24-49, columns 0-3
         machine.vdc.VDCwrite[0xA3] = 0x05;
     },
     600, 25, 0x05, {{24, 0, 3, 36}, {24, 0, 26, 4}}},
};

TEST_F(VdcTest, ObjectsSplitBetweenTwoBandsAreCompleted) {
    for (const auto& c : SPLIT_CASES) {
        SCOPED_TRACE(c.why);
        SetUp();
        c.scene();
        machine.vdc.VDCwrite[0xA3] = static_cast<uint8_t>((machine.vdc.VDCwrite[0xA3] & 0x07) | (1 << 3));
        machine.bus.master_clk = c.split_clk;
        draw_region(machine);
        machine.vdc.VDCwrite[0xA3] = static_cast<uint8_t>((machine.vdc.VDCwrite[0xA3] & 0x07) | (2 << 3));
        machine.bus.master_clk = 5494;
        draw_region(machine);

        Picture frame(1);
        frame.paint({c.split_line, 0, 250 - c.split_line, 320}, 2);
        for (const auto& r : c.drawn) frame.paint(r, c.colour);
        frame.pix[c.split_line * 320] = 2;  // the second band's clip_low pixel
        expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
        EXPECT_EQ(machine.vdc.col[c.split_line * 320], 0) << "neither band drew an object at the boundary";
    }
}

TEST_F(VdcTest, BandBoundPastTheFrameNeverWritesPastIt) {
    // Under the address sanitizer a write past either buffer stops the test.
    const uint8_t full[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int32_t high : {FB_SIZE + 10000, -1}) {
        SCOPED_TRACE("clip_high " + std::to_string(high));
        SetUp();
        // Double size, lines 223-254, at column 318: its runs cross the line
        // ends, the last one the end of the frame.
        set_sprite(0, 223, 167, 0x04, full);
        machine.vdc.VDCwrite[0xA3] = 4 << 3;
        machine.vdc.clip_low = 0;
        machine.vdc.clip_high = high;
        draw_display(machine);
        Picture frame(4);
        frame.paint({223, 318, 27, 2}, 0x10);
        frame.paint({224, 0, 26, 30}, 0x10);
        expect_buffer(machine.vdc.vscreen, frame, "frame buffer");
    }
}

// ---------------------------------------------------------------- collisions

const uint8_t DOT[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
const uint8_t FULL[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void set_sprite_regs(int s, uint8_t y, uint8_t x, uint8_t a, const uint8_t (&shape)[8]) {
    machine.vdc.VDCwrite[4 * s + 0] = y;
    machine.vdc.VDCwrite[4 * s + 1] = x;
    machine.vdc.VDCwrite[4 * s + 2] = a;
    std::memcpy(machine.vdc.VDCwrite + 0x80 + 8 * s, shape, 8);
}

void set_char_regs(int k, uint8_t y, uint8_t x, uint8_t ptr, uint8_t attr) {
    machine.vdc.VDCwrite[0x10 + 4 * k + 0] = y;
    machine.vdc.VDCwrite[0x10 + 4 * k + 1] = x;
    machine.vdc.VDCwrite[0x10 + 4 * k + 2] = ptr;
    machine.vdc.VDCwrite[0x10 + 4 * k + 3] = attr;
}

// Scenes. Sprite pixels are 2x2 blocks at even columns; x = 40 is column 64.
void sprite0_on_segment() {
    machine.vdc.VDCwrite[0xA0] = 0x08;
    machine.vdc.VDCwrite[0xC0] = 0x01;                  // lines 24-26, columns 0-35
    set_sprite_regs(0, 20, 10, 0, FULL);   // lines 20-35, columns 4-19
}
void sprite1_on_sprite0() {
    set_sprite_regs(0, 100, 40, 0, DOT);
    set_sprite_regs(1, 100, 40, 0, DOT);
}
void sprites_side_by_side() {
    set_sprite_regs(0, 100, 40, 0, DOT);   // columns 64-65
    set_sprite_regs(1, 100, 41, 0, DOT);   // columns 66-67: touching, no overlap
}
// Sprite 1 covers sprite 0 at columns 64-65 and a character at columns 78-79;
// sprite 0 and the character never meet.
void sprite1_on_sprite0_and_char() {
    const uint8_t ends[8] = {0x81, 0, 0, 0, 0, 0, 0, 0};
    set_sprite_regs(0, 100, 40, 0, DOT);
    set_sprite_regs(1, 100, 40, 0, ends);
    set_char_regs(0, 100, 47, 70, 0x01);   // column 78, glyph 47 (70 + 50 + 256)
}
void char_under_double_sprite() {
    set_char_regs(4, 100, 40, 70, 0x01);   // lines 100-113, columns 64-79
    set_sprite_regs(2, 96, 38, 0x04, FULL); // lines 96-127, columns 60-91
}
void two_chars_overlapping() {
    set_char_regs(0, 100, 40, 70, 0x01);
    set_char_regs(1, 100, 42, 70, 0x01);
}
void char_and_quad_char_overlapping() {
    set_char_regs(0, 100, 40, 70, 0x01);
    machine.vdc.VDCwrite[0x70] = 100;                   // quad 3
    machine.vdc.VDCwrite[0x71] = 44;
    machine.vdc.VDCwrite[0x72] = 70;
    machine.vdc.VDCwrite[0x73] = 0x01;
    machine.vdc.VDCwrite[0x76] = machine.vdc.VDCwrite[0x7A] = machine.vdc.VDCwrite[0x7E] = 46;  // blank glyph 12: 46 + 50
}
void bar_on_segment() {
    machine.vdc.VDCwrite[0xA0] = 0x08;
    machine.vdc.VDCwrite[0xC2] = 0x01;                  // lines 24-26, columns 64-99
    machine.vdc.VDCwrite[0xE2] = 0x01;                  // lines 24-49, columns 64-67
}
// Sprite 1 (lines 99-100) and sprite 0 (lines 100-101) share line 100,
// columns 318-319, and nothing else.
void sprites_meeting_at_line_100_end() {
    set_sprite_regs(0, 100, 167, 0, DOT);
    set_sprite_regs(1, 99, 167, 0, DOT);
}
void everything_at_one_place() {
    machine.vdc.VDCwrite[0xA0] = 0x08;
    machine.vdc.VDCwrite[0xC2] = 0x01;
    machine.vdc.VDCwrite[0xE2] = 0x01;
    set_char_regs(0, 24, 40, 108, 0x01);
    for (int s = 0; s < 4; s++) set_sprite_regs(s, 24, 40, 0, FULL);
}

struct CollisionCase {
    const char* why;
    void (*scene)();
    int32_t clip_low;
    uint8_t select;    // written to 0xA2
    uint8_t expected;  // the value a read returns
};

const CollisionCase COLLISION_CASES[] = {
    {"nothing selected reads 0 whatever overlaps", everything_at_one_place, 0, 0x00, 0x00},
    {"sprite 0 over a segment, sprite 0 selected", sprite0_on_segment, 0, 0x01, 0x20},
    {"sprite 0 over a segment, segments selected", sprite0_on_segment, 0, 0x20, 0x01},
    {"sprite 0 over a segment, both selected", sprite0_on_segment, 0, 0x21, 0x21},
    {"sprite 1 over sprite 0, sprite 0 selected", sprite1_on_sprite0, 0, 0x01, 0x02},
    {"sprite 1 over sprite 0, sprite 1 selected", sprite1_on_sprite0, 0, 0x02, 0x01},
    {"sprite 1 over sprite 0, both selected", sprite1_on_sprite0, 0, 0x03, 0x03},
    {"sprites side by side do not collide", sprites_side_by_side, 0, 0x03, 0x00},
    {"the character under sprite 1 is reported for sprite 0 too", sprite1_on_sprite0_and_char, 0, 0x01, 0x82},
    {"sprite 1 selected sees sprite 0 and the character", sprite1_on_sprite0_and_char, 0, 0x02, 0x81},
    {"the character selected sees sprite 1 and, through it, sprite 0", sprite1_on_sprite0_and_char, 0, 0x80,
     0x03},
    {"a character covered by a sprite is still reported", char_under_double_sprite, 0, 0x80, 0x04},
    {"the sprite covering a character sees it", char_under_double_sprite, 0, 0x04, 0x80},
    {"two characters share their bit and are not reported", two_chars_overlapping, 0, 0x80, 0x00},
    {"a character and a quad character are not reported", char_and_quad_char_overlapping, 0, 0x80, 0x00},
    {"a bar over a segment, bars selected", bar_on_segment, 0, 0x10, 0x20},
    {"a bar over a segment, segments selected", bar_on_segment, 0, 0x20, 0x10},
    {"class 0x40 never reads anything", everything_at_one_place, 0, 0x40, 0x00},
    {"everything selected", everything_at_one_place, 0, 0xFF, 0xBF},
    {"an overlap whose last pixel is inside the band is reported", sprites_meeting_at_line_100_end,
     100 * 320 + 318, 0x01, 0x02},
    {"an overlap only at the clip_low pixel is not reported", sprites_meeting_at_line_100_end,
     100 * 320 + 319, 0x01, 0x00},
};

TEST_F(VdcTest, CollisionValueForSelectedClasses) {
    for (const auto& c : COLLISION_CASES) {
        SCOPED_TRACE(c.why);
        SetUp();
        c.scene();
        machine.vdc.VDCwrite[0xA2] = c.select;
        machine.vdc.clip_low = c.clip_low;
        machine.vdc.clip_high = FB_SIZE;
        draw_display(machine);
        EXPECT_EQ(collision_value(machine), c.expected);
        EXPECT_EQ(collision_value(machine), c.expected) << "a second read gives the same value";
        EXPECT_EQ(machine.vdc.coltab[0x40], 0) << "no class draws with 0x40";
    }
}

TEST_F(VdcTest, CollisionStateGathersAcrossBands) {
    sprite1_on_sprite0_and_char();
    sprite0_on_segment();  // sprite 0 moves onto the segment; sprite 1 stays
    machine.vdc.clip_low = 0;
    machine.vdc.clip_high = 50 * 320;  // sprite 0 and the segment
    draw_display(machine);
    machine.vdc.clip_low = 50 * 320;
    machine.vdc.clip_high = FB_SIZE;  // sprite 1 and the character
    draw_display(machine);
    EXPECT_EQ(machine.vdc.coltab[0x20], 0x20);
    EXPECT_EQ(machine.vdc.coltab[0x80], 0x80);
    EXPECT_EQ(machine.vdc.coltab[0x01], 0x21);
    EXPECT_EQ(machine.vdc.coltab[0x02], 0x82);
    machine.vdc.VDCwrite[0xA2] = 0x21;
    EXPECT_EQ(collision_value(machine), 0x21);
}

}  // namespace
