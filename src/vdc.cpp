// The video display controller: its register file, the host display with
// the console palette, presentation of finished frames, the band-by-band
// rasterizer and the collision state that drawing leaves behind.
#include "vdc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio.h"
#include "cset.h"
#include "keyboard.h"
#include "main.h"
#include "vmachine.h"

uint8_t VDCwrite[256];  // VDC register file; every byte written is stored as is

// The console's colours, 0xRRGGBB. The host palette keeps the top six bits
// of each component.
const int32_t colortable[24] = {
    // 0-7: background colours, and the grid colours while the grid is dim
    0x000000, 0x0000FF, 0x008000, 0xFF9B60, 0xCC0000, 0xA980FF, 0x82FDDB, 0xFFFFFF,
    // 8-15: grid colours with the brightness bit set
    0x808080, 0x50AEFF, 0x00FF00, 0x82FBDB, 0xEC0260, 0xA980FF, 0xFF9B60, 0xFFFFFF,
    // 16-23: object colours (sprites, characters, quad characters)
    0x717171, 0xFF8080, 0x00C000, 0xFF9B60, 0x50AEFF, 0xA980FF, 0x82FBDB, 0xFFFFFF,
};

PALETTE colors;      // host palette: 0-23 from colortable, 24-255 black
PALETTE oldcol;      // the host palette found at set-up, put back on leaving
BITMAP* bmp;         // the 320 x 250 frame buffer, one palette index per pixel
uint8_t* vscreen;    // bmp's pixel memory, index line * 320 + column
uint8_t* col;        // collision bits per frame-buffer pixel, same index

int32_t clip_low;    // band bound: background from here, objects from here + 1
int32_t clip_high;   // band bound: first index past the band
int32_t last_line;   // first frame-buffer line of the next band
uint8_t coltab[256]; // per class: the classes found under its pixels

namespace {

constexpr uint8_t COLOUR_GRID_BRIGHT = 0x40;
constexpr uint8_t SPRITE_DOUBLE = 0x04;

constexpr int NUM_CHARS = 12;
constexpr int NUM_QUADS = 4;
constexpr int NUM_SPRITES = 4;

// Collision bits of the object classes.
constexpr uint8_t COL_VBAR = 0x10;
constexpr uint8_t COL_HSEG = 0x20;
constexpr uint8_t COL_CHAR = 0x80;
constexpr uint8_t COL_CLASSES[] = {0x01, 0x02, 0x04, 0x08, COL_VBAR, COL_HSEG, COL_CHAR};
constexpr bool no_class_draws_unused_bit() {
    for (uint8_t c : COL_CLASSES)
        if (c == COLLISION_UNUSED_BIT) return false;
    return true;
}
static_assert(no_class_draws_unused_bit(), "the unused collision bit belongs to no class");

constexpr uint8_t OBJECT_COLOURS = 0x10;  // palette index of object colour 0

// Placement limits, in register units and frame-buffer lines.
constexpr int SPRITE_MAX_X = 163;  // after subtracting 8; wider starts are not drawn
constexpr int SPRITE_MAX_Y = 223;
constexpr int CHAR_MAX_TOP = 213;  // a character whose top line is past this is hidden
constexpr int GLYPH_OFFSETS = 512; // the pointer plus its ninth bit wrap here

// Grid geometry in frame-buffer pixels.
constexpr int GRID_TOP = 24;       // first line of segment row 0
constexpr int GRID_ROW_PITCH = 24; // lines from one grid row to the next
constexpr int GRID_COL_PITCH = 32; // columns from one grid column to the next
constexpr int SEG_WIDTH = 36;
constexpr int SEG_LINES = 3;
constexpr int BAR_LINES = 26;      // reaches 2 lines into the segment row below
constexpr int BAR_NARROW = 4;
constexpr int BAR_WIDE = 32;

// Presentation: the frame-buffer window shown on the host.
constexpr int NORMAL_W = 320, NORMAL_H = 200;
constexpr int SCANLINE_W = 640, SCANLINE_H = 480;
constexpr int SHOWN_COLUMNS = 310;  // frame-buffer columns 0-309 are shown
constexpr int NORMAL_TOP = 24;      // frame-buffer line shown on window line 0
constexpr int NORMAL_LEFT = 10;     // window column of frame-buffer column 0
constexpr int SCANLINE_SHIFT = 10;  // line L goes to window line 2L - 10

// The band being drawn, as signed indices with 0 <= band_lo and
// band_hi <= FB_SIZE. An object pixel p lands only when band_lo < p < band_hi;
// a negative p therefore never lands, as it would not under the unsigned
// comparison the hardware rule is written in.
int32_t band_lo, band_hi;

// Takes clip_low and clip_high as they stand. The comparisons are unsigned,
// so a negative clip_low leaves nothing to draw. clip_high is kept inside
// the frame buffer: the bound must never let a write past its end.
inline bool set_band() {
    const uint32_t lo = static_cast<uint32_t>(clip_low);
    uint32_t hi = static_cast<uint32_t>(clip_high);
    if (hi > static_cast<uint32_t>(FB_SIZE)) hi = FB_SIZE;
    if (lo >= hi) {
        band_lo = band_hi = 0;
        return false;
    }
    band_lo = static_cast<int32_t>(lo);
    band_hi = static_cast<int32_t>(hi);
    return true;
}

// True when some index in first..last may land in the band.
inline bool touches(int32_t first, int32_t last) { return last > band_lo && first < band_hi; }

// The object-pixel rule. The class's coltab entry gathers every collision
// byte it leaves; callers fold `seen` into the entry once per object, which
// is the same OR taken pixel by pixel.
inline void plot(int32_t p, uint8_t colour, uint8_t bit, uint8_t& seen) {
    if (p <= band_lo || p >= band_hi) return;
    vscreen[p] = colour;
    seen |= (col[p] |= bit);
}

// A horizontal run of pixels; positions past column 319 continue on the next line.
inline void plot_run(int32_t p, int len, uint8_t colour, uint8_t bit, uint8_t& seen) {
    if (p > band_lo && p + len <= band_hi) {
        // Wholly inside the band, as nearly every run is: no test per pixel,
        // and eight or four pixels at a time where the run is long enough.
        uint8_t* v = vscreen + p;
        uint8_t* c = col + p;
        const uint64_t colours = 0x0101010101010101ULL * colour;
        const uint64_t bits = 0x0101010101010101ULL * bit;
        uint64_t s8 = 0;
        int i = 0;
        for (; i + 8 <= len; i += 8) {
            uint64_t w;
            std::memcpy(v + i, &colours, 8);
            std::memcpy(&w, c + i, 8);
            w |= bits;
            std::memcpy(c + i, &w, 8);
            s8 |= w;
        }
        // Four at a time once more: the narrow bars are four pixels wide and
        // the segments 36.
        if (i + 4 <= len) {
            uint32_t w;
            const uint32_t colours4 = static_cast<uint32_t>(colours);
            std::memcpy(v + i, &colours4, 4);
            std::memcpy(&w, c + i, 4);
            w |= static_cast<uint32_t>(bits);
            std::memcpy(c + i, &w, 4);
            s8 |= w;
            i += 4;
        }
        s8 |= s8 >> 32;
        s8 |= s8 >> 16;
        s8 |= s8 >> 8;
        uint8_t s = static_cast<uint8_t>(s8);
        for (; i < len; i++) {
            v[i] = colour;
            s |= (c[i] |= bit);
        }
        seen |= s;
        return;
    }
    for (int i = 0; i < len; i++) plot(p + i, colour, bit, seen);
}

// A size x size block with its top-left pixel at p.
inline void plot_block(int32_t p, int size, uint8_t colour, uint8_t bit, uint8_t& seen) {
    for (int dy = 0; dy < size; dy++) plot_run(p + dy * FB_WIDTH, size, colour, bit, seen);
}

// Frame-buffer lines of the band, inclusive.
inline int32_t band_first_line() { return band_lo / FB_WIDTH; }
inline int32_t band_last_line() { return (band_hi - 1) / FB_WIDTH; }

void grid_band() {
    const uint8_t cr = VDCwrite[VDC_COLOUR];
    const uint8_t g = static_cast<uint8_t>((cr & 7) + ((cr & COLOUR_GRID_BRIGHT) ? 8 : 0));
    const int32_t first = band_first_line(), last = band_last_line();

    // Horizontal segments first: the bars stand over them.
    uint8_t seen = 0;
    for (int i = 0; i <= 8; i++) {
        const int32_t top = GRID_TOP + GRID_ROW_PITCH * i;
        const int32_t from = top > first ? top : first;
        const int32_t to = (top + SEG_LINES - 1) < last ? (top + SEG_LINES - 1) : last;
        if (from > to) continue;
        for (int j = 0; j <= 8; j++) {
            // The ninth row has one register bit for all nine columns.
            const bool on = i < 8 ? ((VDCwrite[VDC_HSEG + j] >> i) & 1) : (VDCwrite[VDC_HSEG_ROW8] & 1);
            if (!on) continue;
            for (int32_t line = from; line <= to; line++)
                plot_run(line * FB_WIDTH + GRID_COL_PITCH * j, SEG_WIDTH, g, COL_HSEG, seen);
        }
    }
    coltab[COL_HSEG] |= seen;

    const int w = (VDCwrite[VDC_CONTROL] & CONTROL_WIDE_BARS) ? BAR_WIDE : BAR_NARROW;
    seen = 0;
    for (int i = 0; i < 8; i++) {
        const int32_t top = GRID_TOP + GRID_ROW_PITCH * i;
        const int32_t from = top > first ? top : first;
        const int32_t to = (top + BAR_LINES - 1) < last ? (top + BAR_LINES - 1) : last;
        if (from > to) continue;
        for (int j = 0; j <= 9; j++) {
            if (!((VDCwrite[VDC_VBAR + j] >> i) & 1)) continue;
            for (int32_t line = from; line <= to; line++)
                plot_run(line * FB_WIDTH + GRID_COL_PITCH * j, w, g, COL_VBAR, seen);
        }
    }
    coltab[COL_VBAR] |= seen;
}

void char_band(uint8_t y, uint8_t x, uint8_t ptr, uint8_t attr) {
    const int32_t top = y & 0xFE;  // characters start on even lines only
    if (top > CHAR_MAX_TOP) return;
    int32_t o = ptr + (y >> 1) + ((attr & 1) << 8);
    if (o >= GLYPH_OFFSETS) o -= GLYPH_OFFSETS;
    // The chip stops a character at the next 8-byte boundary of the set,
    // or, when that would leave two rows or fewer, seven rows further on.
    int32_t n = 8 - (ptr & 7) - ((y >> 1) & 7);
    if (n <= 2) n += 7;
    const uint8_t colour = static_cast<uint8_t>(OBJECT_COLOURS + ((attr >> 1) & 7));
    const int32_t origin = top * FB_WIDTH + 2 * x - 16;
    if (!touches(origin, origin + (2 * n - 1) * FB_WIDTH + 15)) return;

    uint8_t seen = 0;
    for (int32_t r = 0; r < n; r++) {
        // Offsets 504-518 lie past the 63 glyphs; those rows show nothing.
        const int32_t at = o + r;
        const uint8_t bits = at < CSET_SIZE ? cset[at] : 0;
        if (!bits) continue;
        const int32_t row = origin + 2 * FB_WIDTH * r;
        if (!touches(row, row + FB_WIDTH + 15)) continue;
        for (int i = 0; i < 8; i++)
            if (bits & (0x80 >> i)) plot_block(row + 2 * i, 2, colour, COL_CHAR, seen);
    }
    coltab[COL_CHAR] |= seen;
}

void sprites_band() {
    for (int s = 0; s < NUM_SPRITES; s++) {
        const uint8_t* ctl = VDCwrite + VDC_SPRITE_CTL + 4 * s;
        const int32_t y = ctl[0];
        const int32_t x = (ctl[1] - 8) & 0xFF;
        const uint8_t a = ctl[2];
        if (x > SPRITE_MAX_X || y > SPRITE_MAX_Y || y == 0) continue;
        const uint8_t colour = static_cast<uint8_t>(OBJECT_COLOURS + ((a >> 3) & 7));
        const int size = (a & SPRITE_DOUBLE) ? 4 : 2;
        const uint8_t bit = static_cast<uint8_t>(1 << s);
        const int32_t origin = y * FB_WIDTH + 2 * x;
        if (!touches(origin, origin + (8 * size - 1) * FB_WIDTH + 8 * size - 1)) continue;

        const uint8_t* shape = VDCwrite + VDC_SPRITE_SHAPE + 8 * s;
        uint8_t seen = 0;
        for (int r = 0; r < 8; r++) {
            const uint8_t bits = shape[r];
            if (!bits) continue;
            const int32_t row = origin + r * size * FB_WIDTH;
            if (!touches(row, row + (size - 1) * FB_WIDTH + 8 * size - 1)) continue;
            // Bit 0 is the leftmost shape pixel.
            for (int n = 0; n < 8; n++)
                if ((bits >> n) & 1) plot_block(row + n * size, size, colour, bit, seen);
        }
        coltab[bit] |= seen;
    }
}

// The window's close button ends the program as the quit key does: the run
// loop sees key_done before its next instruction and leaves in order. It runs
// on the library's window thread; one atomic store is all it does.
void close_button_pressed() { key_done.store(1, std::memory_order_relaxed); }

}  // namespace

void create_cmap() {
    for (int i = 0; i < 256; i++) colors[i] = RGB{0, 0, 0, 0};
    for (int i = 0; i < 24; i++) {
        // Top six bits of each 8-bit component, truncated.
        const int32_t v = colortable[i];
        colors[i].r = static_cast<unsigned char>((v & 0xFF0000) >> 18);
        colors[i].g = static_cast<unsigned char>((v & 0x00FF00) >> 10);
        colors[i].b = static_cast<unsigned char>((v & 0x0000FF) >> 2);
    }
}

void init_display() {
    release_display_buffers();  // a second set-up must not leak the first
    get_palette_range(oldcol, 0, 255);
    create_cmap();

    bmp = create_bitmap_ex(8, FB_WIDTH, FB_HEIGHT);
    vscreen = bmp ? bmp->line[0] : nullptr;
    // The rasterizer indexes the pixels as one block of 250 x 320 bytes.
    bool contiguous = vscreen != nullptr;
    for (int l = 0; contiguous && l < FB_HEIGHT; l++) contiguous = bmp->line[l] == vscreen + l * FB_WIDTH;
    if (!contiguous) {
        if (bmp) destroy_bitmap(bmp);
        bmp = nullptr;
        vscreen = nullptr;
        std::printf("Could not allocate memory for screen buffer.\n");
        end_process(1);
    }
    clear(bmp);

    col = static_cast<uint8_t*>(std::malloc(FB_SIZE));
    if (!col) {
        std::printf("Could not allocate memory for collision buffer.\n");
        release_display_buffers();
        end_process(1);
    }
    std::memset(col, 0, FB_SIZE);
    std::memset(coltab, 0, sizeof coltab);
    clip_low = clip_high = 0;
    last_line = 0;

    // The debugger stays in text mode and opens a window only to show a frame.
    if (app_data.debug_mode) return;
    grmode();
}

void grmode() {
    // Started without a system driver (a headless run) there is no window
    // and no keyboard: frames are presented to the memory bitmap of the
    // window's size that the caller made `screen`. Without one, opening the
    // window below fails and ends the run in order.
    if (system_driver && system_driver->id == SYSTEM_NONE && screen && is_memory_bitmap(screen) &&
        screen->w == window_width() && screen->h == window_height()) {
        key_done = 0;
        return;
    }
    if (!open_window()) {
        // Presenting to no screen cannot work: stop in order instead.
        std::printf("Could not set the graphics mode %dx%d: %s\n", window_width(), window_height(), allegro_error);
        release_display_buffers();
        close_audio();
        end_process(1);
    }
}

int window_width() { return app_data.scanlines ? SCANLINE_W : NORMAL_W; }
int window_height() { return app_data.scanlines ? SCANLINE_H : NORMAL_H; }

bool open_window() {
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, window_width(), window_height(), 0, 0) != 0) return false;
    // Emulation, sound and input go on while the window is in the background.
    set_display_switch_mode(SWITCH_BACKGROUND);
    set_palette_range(colors, 0, 255, FALSE);
    set_close_button_callback(close_button_pressed);
    init_keyboard();
    return true;
}

void set_textmode() {
    set_close_button_callback(nullptr);
    set_palette_range(oldcol, 0, 255, FALSE);
    set_gfx_mode(GFX_TEXT, 80, 25, 0, 0);
    if (new_int) Set_Old_Int9();
}

void release_display_buffers() {
    if (bmp) destroy_bitmap(bmp);
    bmp = nullptr;
    vscreen = nullptr;
    std::free(col);
    col = nullptr;
}

void close_display() { release_display_buffers(); }

// Window columns 0-9 (normal) and the odd window lines (scanlines) are never
// written here: they keep what the mode set left in the window.
void finish_display() {
    if (!bmp || !col) return;
    if (screen) {
        if (app_data.scanlines) {
            // Each line stretched to the full width on every second window
            // line; lines 0-4 and 245-249 fall outside and are clipped.
            for (int l = 0; l < FB_HEIGHT; l++)
                stretch_blit(bmp, screen, 0, l, SHOWN_COLUMNS, 1, 0, 2 * l - SCANLINE_SHIFT, SCANLINE_W, 1);
        } else {
            blit(bmp, screen, 0, NORMAL_TOP, NORMAL_LEFT, 0, SHOWN_COLUMNS, NORMAL_H);
        }
    }
    std::memset(col, 0, FB_SIZE);
    for (int b = 1; b <= 0x80; b <<= 1) coltab[b] = 0;
}

void draw_region() {
    int32_t line = master_clk / RASTER_CYCLES_PER_LINE - RASTER_LINE_OFFSET;
    if (line < 0) line = 0;
    int64_t low = static_cast<int64_t>(last_line) * FB_WIDTH;
    int64_t high = static_cast<int64_t>(line) * FB_WIDTH;
    if (high > FB_SIZE) high = FB_SIZE;
    if (low < 0) low = 0;
    if (low > INT32_MAX) low = INT32_MAX;
    clip_low = static_cast<int32_t>(low);
    clip_high = static_cast<int32_t>(high);
    draw_display();
    last_line = line;
}

void draw_display() {
    if (!vscreen || !col || !set_band()) return;

    const uint8_t bg = (VDCwrite[VDC_COLOUR] >> 3) & 7;
    std::memset(vscreen + band_lo, bg, static_cast<size_t>(band_hi - band_lo));

    if (VDCwrite[VDC_CONTROL] & CONTROL_GRID_ENABLE) grid_band();

    for (int k = 0; k < NUM_CHARS; k++) {
        const uint8_t* c = VDCwrite + VDC_CHARS + 4 * k;
        char_band(c[0], c[1], c[2], c[3]);
    }

    // A quad is four characters on one line, 16 x-units apart; only the
    // first one's position counts, and the x step wraps at 256.
    for (int q = 0; q < NUM_QUADS; q++) {
        const uint8_t* base = VDCwrite + VDC_QUADS + 16 * q;
        const uint8_t y = base[0];
        uint8_t x = base[1];
        for (int m = 0; m < 4; m++) {
            char_band(y, x, base[4 * m + 2], base[4 * m + 3]);
            x = static_cast<uint8_t>(x + 16);
        }
    }

    sprites_band();
}

void draw_grid() {
    if (!vscreen || !col || !set_band()) return;
    grid_band();
}

void draw_char(uint8_t y, uint8_t x, uint8_t ptr, uint8_t attr) {
    if (!vscreen || !col || !set_band()) return;
    char_band(y, x, ptr, attr);
}

void putvid(uint32_t p, uint8_t colour, uint8_t bit) {
    if (!vscreen || !col) return;
    if (p <= static_cast<uint32_t>(clip_low) || p >= static_cast<uint32_t>(clip_high) || p >= FB_SIZE) return;
    vscreen[p] = colour;
    col[p] |= bit;
    coltab[bit] |= col[p];
}

uint8_t collision_value() {
    const uint8_t sel = VDCwrite[VDC_COLLISION];
    uint8_t result = 0;
    for (int b = 1; b <= 0x80; b <<= 1) {
        if (!(sel & b)) continue;
        // Entry COLLISION_UNUSED_BIT is never consulted: no class draws with that bit.
        for (uint8_t t : COL_CLASSES)
            if (coltab[t] & b) result |= static_cast<uint8_t>(coltab[t] & ~b);
    }
    return result;
}
