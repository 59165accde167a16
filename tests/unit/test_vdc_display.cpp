// The host side of the picture: the palette, the buffers and their
// lifetime, and how a finished frame reaches the window in both modes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_machine.h"
#include "display.h"
#include "present.h"
#include "headless.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

constexpr uint8_t UNWRITTEN = 0xFF;  // what the window holds where nothing presents

class VdcDisplayTest : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_machine();
        clear_to_color(screen, UNWRITTEN);
    }
    void TearDown() override { app_data.scanlines = 0; }

    static int window(int x, int y) { return getpixel(screen, x, y); }
};

struct Rgb {
    int r, g, b;
};

// The console's colours as the host palette holds them: 6-bit components.
constexpr Rgb PALETTE_6BIT[24] = {
    {0, 0, 0},   {0, 0, 63},   {0, 32, 0},   {63, 38, 24}, {51, 0, 0},   {42, 32, 63}, {32, 63, 54}, {63, 63, 63},
    {32, 32, 32}, {20, 43, 63}, {0, 63, 0},   {32, 62, 54}, {59, 0, 24},  {42, 32, 63}, {63, 38, 24}, {63, 63, 63},
    {28, 28, 28}, {63, 32, 32}, {0, 48, 0},   {63, 38, 24}, {20, 43, 63}, {42, 32, 63}, {32, 62, 54}, {63, 63, 63},
};

TEST_F(VdcDisplayTest, PaletteHoldsTheConsoleColoursThenBlack) {
    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const Rgb want = i < 24 ? PALETTE_6BIT[i] : Rgb{0, 0, 0};
        EXPECT_EQ(colors[i].r, want.r);
        EXPECT_EQ(colors[i].g, want.g);
        EXPECT_EQ(colors[i].b, want.b);
    }
}

TEST_F(VdcDisplayTest, DebugModeSetUpClearsTheBuffersAndLeavesTheHostAlone) {
    BITMAP* const shown = screen;
    PALETTE before;
    get_palette(before);
    std::memset(machine.vdc.vscreen, 0x33, FB_SIZE);
    std::memset(machine.vdc.col, 0x44, FB_SIZE);

    app_data.debug_mode = 1;
    init_display();

    int nonzero = 0;
    for (int p = 0; p < FB_SIZE; p++) nonzero += (machine.vdc.vscreen[p] != 0) + (machine.vdc.col[p] != 0);
    EXPECT_EQ(nonzero, 0);
    EXPECT_EQ(screen, shown) << "no graphics mode is set";
    PALETTE after;
    get_palette(after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0) << "the host palette is not touched";
}

// A frame buffer whose every pixel tells where it came from: line L,
// column X holds (L * 7 + X * 3) mod 251, never the unwritten value.
uint8_t source_value(int line, int x) { return static_cast<uint8_t>((line * 7 + x * 3) % 251); }

TEST_F(VdcDisplayTest, NormalPresentationShowsLines24To223AtColumn10) {
    for (int l = 0; l < 250; l++)
        for (int x = 0; x < 320; x++) machine.vdc.vscreen[l * 320 + x] = source_value(l, x);
    app_data.scanlines = 0;
    finish_display();

    int wrong = 0;
    for (int y = 0; y < 480 && wrong < 5; y++)
        for (int x = 0; x < 640 && wrong < 5; x++) {
            const bool shown = y < 200 && x >= 10 && x < 320;
            const int want = shown ? source_value(y + 24, x - 10) : UNWRITTEN;
            if (window(x, y) != want) {
                ADD_FAILURE() << "window (" << x << ", " << y << "): got " << window(x, y) << ", want " << want;
                wrong++;
            }
        }
    EXPECT_EQ(window(10, 0), source_value(24, 0));
    EXPECT_EQ(window(319, 199), source_value(223, 309));
}

TEST_F(VdcDisplayTest, ScanlinePresentationStretchesEachLineOntoEveryEvenWindowLine) {
    // Column 0 holds the line number, columns 1-308 a middle value, column
    // 309 the right edge and columns 310-319 a value that must never show.
    constexpr uint8_t MIDDLE = 250, RIGHT = 252, HIDDEN = 253;
    for (int l = 0; l < 250; l++) {
        uint8_t* row = machine.vdc.vscreen + l * 320;
        std::memset(row, MIDDLE, 320);
        row[0] = static_cast<uint8_t>(l);
        row[309] = RIGHT;
        std::memset(row + 310, HIDDEN, 10);
    }
    app_data.scanlines = 1;
    finish_display();

    for (int y = 0; y < 480; y++) {
        SCOPED_TRACE("window line " + std::to_string(y));
        if (y % 2) {
            int written = 0;
            for (int x = 0; x < 640; x++) written += window(x, y) != UNWRITTEN;
            EXPECT_EQ(written, 0) << "odd lines are never written";
            continue;
        }
        const int line = y / 2 + 5;  // window line 0 shows frame-buffer line 5
        ASSERT_EQ(window(0, y), line);
        ASSERT_EQ(window(639, y), RIGHT);
        // Left to right: the first column, the middle, the right edge.
        int stage = 0;
        for (int x = 0; x < 640; x++) {
            const int v = window(x, y);
            const int s = v == line ? 0 : v == MIDDLE ? 1 : v == RIGHT ? 2 : -1;
            ASSERT_GE(s, stage) << "column " << x << " shows " << v;
            stage = s;
        }
    }
}

// Every window column of a scanline, in both pixel formats, shows frame-buffer
// column x * 310 / 640, and nothing is written past the 640th. Two passes
// tell all 310 columns apart: their low eight bits, then the rest.
TEST_F(VdcDisplayTest, ScanlineWindowColumnShowsFrameBufferColumnXTimes310Over640) {
    constexpr uint32_t AFTER = 0xA5A5A5A5u;  // past the line
    uint32_t palette[256];
    for (int i = 0; i < 256; i++) palette[i] = 0x10000u + static_cast<uint32_t>(i);
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        auto value = [pass](int x) { return static_cast<uint8_t>(pass ? x >> 8 : x); };
        for (int l = 0; l < FB_HEIGHT; l++)
            for (int x = 0; x < FB_WIDTH; x++) machine.vdc.vscreen[l * FB_WIDTH + x] = value(x);
        uint8_t indices[SCANLINE_W + 4];
        std::memset(indices, 0xA5, sizeof indices);
        present_row_indices(machine.vdc.vscreen, true, indices);
        // The whole xrgb picture: its line 1, never written, follows line 0.
        std::vector<uint32_t> xrgb(static_cast<size_t>(SCANLINE_W) * SCANLINE_H, AFTER);
        present_xrgb(machine.vdc.vscreen, true, xrgb.data(), SCANLINE_W, palette);
        for (int x = 0; x < SCANLINE_W; x++) {
            const uint8_t want = value(x * 310 / 640);
            ASSERT_EQ(indices[x], want) << "indices, column " << x;
            ASSERT_EQ(xrgb[static_cast<size_t>(x)], palette[want]) << "xrgb, column " << x;
        }
        for (int x = SCANLINE_W; x < SCANLINE_W + 4; x++) EXPECT_EQ(indices[x], 0xA5) << "past the line, " << x;
        for (int x = SCANLINE_W; x < 2 * SCANLINE_W; x++) ASSERT_EQ(xrgb[static_cast<size_t>(x)], AFTER) << x;
    }
}

TEST_F(VdcDisplayTest, PresentationClearsTheCollisionStateAndKeepsTheFrame) {
    std::memset(machine.vdc.vscreen, 0x12, FB_SIZE);
    std::memset(machine.vdc.col, 0x81, FB_SIZE);
    for (int i = 0; i < 256; i++) machine.vdc.coltab[i] = 0x5A;
    finish_display();

    int left = 0, frame_changed = 0;
    for (int p = 0; p < FB_SIZE; p++) {
        left += machine.vdc.col[p] != 0;
        frame_changed += machine.vdc.vscreen[p] != 0x12;
    }
    EXPECT_EQ(left, 0);
    EXPECT_EQ(frame_changed, 0);
    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE("coltab entry " + std::to_string(i));
        const bool class_entry = i != 0 && (i & (i - 1)) == 0;  // 0x01, 0x02, ... 0x80
        EXPECT_EQ(machine.vdc.coltab[i], class_entry ? 0 : 0x5A);
    }
}

// The frame and collision buffers belong to the machine value; closing the
// display releases only its own presentation picture, and a frame presented
// after that makes a new one.
TEST_F(VdcDisplayTest, ClosingTwiceIsSafeAndPresentingAfterwardsStillWorks) {
    close_display();
    release_display_buffers();  // the debugger's "q" path, then the exit path
    close_display();
    machine.vdc.clip_low = 0;
    machine.vdc.clip_high = FB_SIZE;
    draw_display(machine);
    draw_region(machine);
    draw_grid(machine);
    draw_char(machine, 10, 10, 0, 0);
    putvid(machine, 1000, 0x10, 0x80);
    finish_display();
    int written = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) written += window(x, y) != UNWRITTEN;
    EXPECT_EQ(written, 310 * 200);
}

TEST_F(VdcDisplayTest, GraphicsModeFailureEndsInOrderWithAMessage) {
    // With no display driver, setting the window's mode fails. The library
    // must not find the tests' memory screen in place of its own, as it
    // would never be at start-up.
    for (int scan : {0, 1}) {
        SCOPED_TRACE(scan ? "scanlines" : "normal");
        const std::string size = scan ? "640x480" : "320x200";
        EXPECT_EXIT(
            {
                dup2(2, 1);
                screen = nullptr;
                app_data.scanlines = scan;
                grmode();
            },
            ::testing::ExitedWithCode(1), "Could not set the graphics mode " + size + ": ");
    }
}

// A headless start: no system driver and a memory screen of the window's
// size. No mode is set, the screen stays, the run-loop flag is cleared as
// the keyboard set-up would, and frames are presented to that screen.
// A headless run opens no window and leaves the library's screen alone;
// its frames reach a picture of the window's size of its own.
TEST_F(VdcDisplayTest, HeadlessSetUpOpensNoWindowAndFramesReachAPicture) {
    BITMAP* const tests_screen = screen;
    headless_settings.headless = true;
    for (int scan : {0, 1}) {
        SCOPED_TRACE(scan ? "scanlines" : "normal");
        app_data.scanlines = scan;
        app_data.debug_mode = 0;
        init_display();
        EXPECT_EQ(screen, tests_screen);
        BITMAP* picture = create_bitmap_ex(8, scan ? 640 : 320, scan ? 480 : 200);
        ASSERT_NE(picture, nullptr);
        clear_to_color(picture, UNWRITTEN);
        std::memset(machine.vdc.vscreen, 0x05, FB_SIZE);
        present_to(picture);
        EXPECT_EQ(getpixel(picture, scan ? 0 : 10, 0), 0x05) << "the frame reached the picture";
        EXPECT_EQ(getpixel(picture, scan ? 5 : 9, scan ? 1 : 0), UNWRITTEN) << "nor more than the window shows";
        destroy_bitmap(picture);
    }
    headless_settings = HeadlessSettings{};
    app_data.debug_mode = 1;
}

}  // namespace

// The window above 8 bits: the picture drawn at the window's depth and
// scale, placed in the window, must show, pixel for pixel, the colour of the
// index the 8-bit presentation puts there (black where that one writes
// nothing), and leave the window around it alone.
TEST_F(VdcDisplayTest, WindowAtEveryDepthAndScaleShowsTheIndexedPictureBlockByBlock) {
    struct Case {
        int depth, scanlines, factor;
    };
    const Case cases[] = {{32, 0, 1}, {32, 1, 1}, {32, 0, 3}, {32, 1, 2}, {24, 0, 2}, {24, 1, 1},
                          {16, 0, 3}, {16, 1, 1}, {15, 0, 1}, {32, 0, 7}};
    for (int l = 0; l < FB_HEIGHT; l++) {
        for (int x = 0; x < FB_WIDTH; x++) machine.vdc.vscreen[l * FB_WIDTH + x] = static_cast<uint8_t>((l * 7 + x * 3) % 24);
    }
    create_cmap();
    constexpr int OX = 5, OY = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " bits, scanlines " + std::to_string(c.scanlines) + ", factor " +
                     std::to_string(c.factor));
        app_data.scanlines = c.scanlines;
        const int w = c.scanlines ? 640 : 320, h = c.scanlines ? 480 : 200;
        std::vector<uint8_t> indices(static_cast<size_t>(w) * h, UNWRITTEN);
        present_indices(machine.vdc.vscreen, c.scanlines, indices.data(), w);
        BITMAP* window = create_bitmap_ex(c.depth, w * c.factor + 2 * OX, h * c.factor + 2 * OY);
        ASSERT_NE(window, nullptr);
        const int around = makecol_depth(c.depth, 8, 16, 248);  // no console colour
        clear_to_color(window, around);
        set_window_layout(window->w, window->h, c.factor, OX, OY);
        present_window(window);
        auto shown_as = [&](int index) {
            const RGB& e = colors[index == UNWRITTEN ? 0 : index];
            return makecol_depth(c.depth, widen6(e.r), widen6(e.g), widen6(e.b));
        };
        int wrong = 0;
        for (int y = 0; y < window->h; y++) {
            for (int x = 0; x < window->w; x++) {
                const int px = x - OX, py = y - OY;
                const bool inside = px >= 0 && py >= 0 && px < w * c.factor && py < h * c.factor;
                const int want = inside ? shown_as(indices[static_cast<size_t>(py / c.factor) * w + px / c.factor]) : around;
                if (getpixel(window, x, y) != want && wrong++ < 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << getpixel(window, x, y) << ", not " << want;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        destroy_bitmap(window);
    }
    set_window_layout(0, 0, 1, 0, 0);
    release_display_buffers();
}
