// The video display controller: the console palette, the band-by-band
// rasterizer and the collision state that drawing leaves behind.
#include "vdc.h"

#include <algorithm>
#include <cstring>

#include "cset.h"
#include "vmachine.h"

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

// Takes clip_low and clip_high as they stand. The comparisons are unsigned,
// so a negative clip_low leaves nothing to draw. clip_high is kept inside
// the frame buffer: the bound must never let a write past its end.
inline bool set_band(Vdc& v) {
    const uint32_t lo = static_cast<uint32_t>(v.clip_low);
    uint32_t hi = static_cast<uint32_t>(v.clip_high);
    if (hi > static_cast<uint32_t>(FB_SIZE)) hi = FB_SIZE;
    if (lo >= hi) {
        v.band_lo = v.band_hi = 0;
        return false;
    }
    v.band_lo = static_cast<int32_t>(lo);
    v.band_hi = static_cast<int32_t>(hi);
    return true;
}

// True when some index in first..last may land in the band.
inline bool touches(Vdc& v, int32_t first, int32_t last) { return last > v.band_lo && first < v.band_hi; }

// The object-pixel rule. The class's coltab entry gathers every collision
// byte it leaves; callers fold `seen` into the entry once per object, which
// is the same OR taken pixel by pixel.
inline void plot(Vdc& v, int32_t p, uint8_t colour, uint8_t bit, uint8_t& seen) {
    if (p <= v.band_lo || p >= v.band_hi) return;
    v.vscreen[p] = colour;
    seen |= (v.col[p] |= bit);
}

// Eight collision bytes ORed into one.
inline uint8_t fold_lanes(uint64_t s8) {
    s8 |= s8 >> 32;
    s8 |= s8 >> 16;
    s8 |= s8 >> 8;
    return static_cast<uint8_t>(s8);
}

// A horizontal run of pixels; positions past column 319 continue on the next line.
inline void plot_run(Vdc& v, int32_t p, int len, uint8_t colour, uint8_t bit, uint8_t& seen) {
    if (p > v.band_lo && p + len <= v.band_hi) {
        // Wholly inside the band, as nearly every run is: no test per pixel,
        // and eight or four pixels at a time where the run is long enough.
        uint8_t* px = v.vscreen + p;
        uint8_t* c = v.col + p;
        const uint64_t colours = 0x0101010101010101ULL * colour;
        const uint64_t bits = 0x0101010101010101ULL * bit;
        uint64_t s8 = 0;
        int i = 0;
        for (; i + 8 <= len; i += 8) {
            uint64_t w;
            std::memcpy(px + i, &colours, 8);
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
            std::memcpy(px + i, &colours4, 4);
            std::memcpy(&w, c + i, 4);
            w |= static_cast<uint32_t>(bits);
            std::memcpy(c + i, &w, 4);
            s8 |= w;
            i += 4;
        }
        uint8_t s = fold_lanes(s8);
        for (; i < len; i++) {
            px[i] = colour;
            s |= (c[i] |= bit);
        }
        seen |= s;
        return;
    }
    for (int i = 0; i < len; i++) plot(v, p + i, colour, bit, seen);
}

// A size x size block with its top-left pixel at p.
inline void plot_block(Vdc& v, int32_t p, int size, uint8_t colour, uint8_t bit, uint8_t& seen) {
    for (int dy = 0; dy < size; dy++) plot_run(v, p + dy * FB_WIDTH, size, colour, bit, seen);
}

// A row of eight shape bits drawn two pixels to a bit: 16 pixel masks, 0xFF
// where the bit is set. One table for each bit order.
struct RowMasks {
    uint8_t px[256][16];
};
constexpr RowMasks row_masks(bool leftmost_high) {
    RowMasks t{};
    for (int b = 0; b < 256; b++)
        for (int i = 0; i < 16; i++) {
            const int bit = leftmost_high ? 7 - i / 2 : i / 2;
            t.px[b][i] = ((b >> bit) & 1) ? 0xFF : 0x00;
        }
    return t;
}
constexpr RowMasks GLYPH_ROWS = row_masks(true);    // bit 7 leftmost
constexpr RowMasks SPRITE_ROWS = row_masks(false);  // bit 0 leftmost

// Four shape bits, each doubled: the row of a double-size sprite's half,
// four pixels to a bit, through SPRITE_ROWS.
constexpr uint8_t doubled(int nibble) {
    uint8_t d = 0;
    for (int i = 0; i < 4; i++)
        if ((nibble >> i) & 1) d = static_cast<uint8_t>(d | (3 << (2 * i)));
    return d;
}
constexpr uint8_t DOUBLED[16] = {doubled(0),  doubled(1),  doubled(2),  doubled(3), doubled(4),  doubled(5),
                                 doubled(6),  doubled(7),  doubled(8),  doubled(9), doubled(10), doubled(11),
                                 doubled(12), doubled(13), doubled(14), doubled(15)};

// The 16 pixels from p where `mask` is set: the plot rule for each, with the
// collision bytes they leave gathered into `seen8`, eight lanes folded later.
// The caller has made sure all 16 lie inside the band. One 16-byte vector
// for each: no test of which half the mask touches.
inline void plot_masked16(Vdc& v, int32_t p, const uint8_t* mask, uint64_t colours, uint64_t bits, uint64_t& seen8) {
    typedef uint64_t v2 __attribute__((vector_size(16)));
    v2 k, px, c;
    std::memcpy(&k, mask, 16);
    std::memcpy(&px, v.vscreen + p, 16);
    const v2 cv = {colours, colours}, bv = {bits, bits};
    px = (px & ~k) | (cv & k);
    std::memcpy(v.vscreen + p, &px, 16);
    std::memcpy(&c, v.col + p, 16);
    c |= bv & k;
    std::memcpy(v.col + p, &c, 16);
    const v2 s = c & k;
    seen8 |= s[0] | s[1];
}

// Frame-buffer lines of the band, inclusive.
inline int32_t band_first_line(Vdc& v) { return v.band_lo / FB_WIDTH; }
inline int32_t band_last_line(Vdc& v) { return (v.band_hi - 1) / FB_WIDTH; }

// The grid columns on in each segment row and each bar row, one bit per
// column.
struct GridColumns {
    uint16_t seg[9], bar[8];
};

GridColumns grid_columns(const Vdc& v) {
    GridColumns c{};
    for (int i = 0; i < 8; i++)
        for (int j = 0; j <= 9; j++) {
            // The ninth row has one register bit for all nine columns.
            if (j <= 8 && ((v.VDCwrite[VDC_HSEG + j] >> i) & 1)) c.seg[i] |= static_cast<uint16_t>(1 << j);
            if ((v.VDCwrite[VDC_VBAR + j] >> i) & 1) c.bar[i] |= static_cast<uint16_t>(1 << j);
        }
    if (v.VDCwrite[VDC_HSEG_ROW8] & 1) c.seg[8] = 0x1FF;
    return c;
}

// Eight pixels from p set to the grid colour, the collision bit ORed in and
// the bytes that leaves gathered; the four-pixel form for the narrow bars
// and the tail of a segment.
inline void grid8(Vdc& v, int32_t p, uint64_t colours, uint64_t bits, uint64_t& seen8) {
    uint64_t c;
    std::memcpy(v.vscreen + p, &colours, 8);
    std::memcpy(&c, v.col + p, 8);
    c |= bits;
    std::memcpy(v.col + p, &c, 8);
    seen8 |= c;
}
inline void grid4(Vdc& v, int32_t p, uint64_t colours, uint64_t bits, uint64_t& seen8) {
    uint32_t c;
    const uint32_t colours4 = static_cast<uint32_t>(colours);
    std::memcpy(v.vscreen + p, &colours4, 4);
    std::memcpy(&c, v.col + p, 4);
    c |= static_cast<uint32_t>(bits);
    std::memcpy(v.col + p, &c, 4);
    seen8 |= c;
}

void grid_band(Vdc& v) {
    const uint8_t cr = v.VDCwrite[VDC_COLOUR];
    const uint8_t g = static_cast<uint8_t>((cr & 7) + ((cr & COLOUR_GRID_BRIGHT) ? 8 : 0));
    const bool wide = (v.VDCwrite[VDC_CONTROL] & CONTROL_WIDE_BARS) != 0;
    const int w = wide ? BAR_WIDE : BAR_NARROW;
    const GridColumns on = grid_columns(v);
    const uint64_t colours = 0x0101010101010101ULL * g;
    const uint64_t hseg8 = 0x0101010101010101ULL * COL_HSEG;
    const uint64_t vbar8 = 0x0101010101010101ULL * COL_VBAR;
    const int32_t first = band_first_line(v), last = band_last_line(v);
    // The lines wholly inside the band: the runs there need no test. The
    // band cuts at most its first and its last line.
    const int32_t whole_first = v.band_lo / FB_WIDTH + 1, whole_last = v.band_hi / FB_WIDTH - 1;

    // Each row's lines in the band, column by column; the horizontal
    // segments first, the bars stand over them. No run passes column 319.
    uint8_t seen_seg = 0, seen_bar = 0;
    uint64_t seg8 = 0, bar8 = 0;
    for (int i = 0; i <= 8; i++) {
        const int32_t top = GRID_TOP + GRID_ROW_PITCH * i;
        const int32_t from = std::max(top, first), to = std::min(top + SEG_LINES - 1, last);
        if (from > to) continue;
        const int32_t a = std::max(from, whole_first), b = std::min(to, whole_last);
        for (unsigned cols = on.seg[i]; cols; cols &= cols - 1) {
            const int32_t x = GRID_COL_PITCH * __builtin_ctz(cols);
            for (int32_t line = from; line <= to; line++) {
                const int32_t p = line * FB_WIDTH + x;
                if (line < a || line > b) {
                    plot_run(v, p, SEG_WIDTH, g, COL_HSEG, seen_seg);
                    continue;
                }
                for (int k = 0; k < SEG_WIDTH - 4; k += 8) grid8(v, p + k, colours, hseg8, seg8);
                grid4(v, p + SEG_WIDTH - 4, colours, hseg8, seg8);
            }
        }
    }
    for (int i = 0; i < 8; i++) {
        const int32_t top = GRID_TOP + GRID_ROW_PITCH * i;
        const int32_t from = std::max(top, first), to = std::min(top + BAR_LINES - 1, last);
        if (from > to) continue;
        const int32_t a = std::max(from, whole_first), b = std::min(to, whole_last);
        for (unsigned cols = on.bar[i]; cols; cols &= cols - 1) {
            const int32_t x = GRID_COL_PITCH * __builtin_ctz(cols);
            for (int32_t line = from; line < a; line++) plot_run(v, line * FB_WIDTH + x, w, g, COL_VBAR, seen_bar);
            if (wide) {
                for (int32_t line = a; line <= b; line++)
                    for (int k = 0; k < BAR_WIDE; k += 8) grid8(v, line * FB_WIDTH + x + k, colours, vbar8, bar8);
            } else {
                for (int32_t line = a; line <= b; line++) grid4(v, line * FB_WIDTH + x, colours, vbar8, bar8);
            }
            for (int32_t line = std::max(a, b + 1); line <= to; line++)
                plot_run(v, line * FB_WIDTH + x, w, g, COL_VBAR, seen_bar);
        }
    }
    v.coltab[COL_HSEG] |= static_cast<uint8_t>(seen_seg | fold_lanes(seg8));
    v.coltab[COL_VBAR] |= static_cast<uint8_t>(seen_bar | fold_lanes(bar8));
}

void char_band(Vdc& v, uint8_t y, uint8_t x, uint8_t ptr, uint8_t attr) {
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
    if (!touches(v, origin, origin + (2 * n - 1) * FB_WIDTH + 15)) return;

    uint8_t seen = 0;
    uint64_t seen8 = 0;
    const uint64_t colours = 0x0101010101010101ULL * colour;
    const uint64_t bits8 = 0x0101010101010101ULL * COL_CHAR;
    for (int32_t r = 0; r < n; r++) {
        // Offsets 504-518 lie past the 63 glyphs; those rows show nothing.
        const int32_t at = o + r;
        const uint8_t bits = at < CSET_SIZE ? cset[at] : 0;
        if (!bits) continue;
        const int32_t row = origin + 2 * FB_WIDTH * r;
        if (!touches(v, row, row + FB_WIDTH + 15)) continue;
        if (row > v.band_lo && row + FB_WIDTH + 16 <= v.band_hi) {
            // Both lines of the row inside the band, as nearly every row is.
            const uint8_t* mask = GLYPH_ROWS.px[bits];
            plot_masked16(v, row, mask, colours, bits8, seen8);
            plot_masked16(v, row + FB_WIDTH, mask, colours, bits8, seen8);
            continue;
        }
        for (int i = 0; i < 8; i++)
            if (bits & (0x80 >> i)) plot_block(v, row + 2 * i, 2, colour, COL_CHAR, seen);
    }
    v.coltab[COL_CHAR] |= static_cast<uint8_t>(seen | fold_lanes(seen8));
}

void sprites_band(Vdc& v) {
    for (int s = 0; s < NUM_SPRITES; s++) {
        const uint8_t* ctl = v.VDCwrite + VDC_SPRITE_CTL + 4 * s;
        const int32_t y = ctl[0];
        const int32_t x = (ctl[1] - 8) & 0xFF;
        const uint8_t a = ctl[2];
        if (x > SPRITE_MAX_X || y > SPRITE_MAX_Y || y == 0) continue;
        const uint8_t colour = static_cast<uint8_t>(OBJECT_COLOURS + ((a >> 3) & 7));
        const int size = (a & SPRITE_DOUBLE) ? 4 : 2;
        const uint8_t bit = static_cast<uint8_t>(1 << s);
        const int32_t origin = y * FB_WIDTH + 2 * x;
        if (!touches(v, origin, origin + (8 * size - 1) * FB_WIDTH + 8 * size - 1)) continue;

        const uint8_t* shape = v.VDCwrite + VDC_SPRITE_SHAPE + 8 * s;
        uint8_t seen = 0;
        uint64_t seen8 = 0;
        const uint64_t colours = 0x0101010101010101ULL * colour;
        const uint64_t bits8 = 0x0101010101010101ULL * bit;
        for (int r = 0; r < 8; r++) {
            const uint8_t bits = shape[r];
            if (!bits) continue;
            const int32_t row = origin + r * size * FB_WIDTH;
            if (!touches(v, row, row + (size - 1) * FB_WIDTH + 8 * size - 1)) continue;
            if (row > v.band_lo && row + (size - 1) * FB_WIDTH + 8 * size <= v.band_hi) {
                // Every line of the row inside the band: 16 pixels at a time.
                if (size == 2) {
                    const uint8_t* mask = SPRITE_ROWS.px[bits];
                    plot_masked16(v, row, mask, colours, bits8, seen8);
                    plot_masked16(v, row + FB_WIDTH, mask, colours, bits8, seen8);
                } else {
                    const uint8_t* left = SPRITE_ROWS.px[DOUBLED[bits & 0x0F]];
                    const uint8_t* right = SPRITE_ROWS.px[DOUBLED[bits >> 4]];
                    for (int dy = 0; dy < 4; dy++) {
                        plot_masked16(v, row + dy * FB_WIDTH, left, colours, bits8, seen8);
                        plot_masked16(v, row + dy * FB_WIDTH + 16, right, colours, bits8, seen8);
                    }
                }
                continue;
            }
            // Bit 0 is the leftmost shape pixel.
            for (int n = 0; n < 8; n++)
                if ((bits >> n) & 1) plot_block(v, row + n * size, size, colour, bit, seen);
        }
        v.coltab[bit] |= static_cast<uint8_t>(seen | fold_lanes(seen8));
    }
}

}  // namespace

Rgb6 palette_entry(int index) {
    if (index < 0 || index >= 24) return Rgb6{0, 0, 0};
    // Top six bits of each 8-bit component, truncated.
    const int32_t v = colortable[index];
    return Rgb6{static_cast<uint8_t>((v & 0xFF0000) >> 18), static_cast<uint8_t>((v & 0x00FF00) >> 10),
                static_cast<uint8_t>((v & 0x0000FF) >> 2)};
}

void clear_collisions(Machine& m) {
    std::memset(m.vdc.col, 0, FB_SIZE);
    for (int b = 1; b <= 0x80; b <<= 1) m.vdc.coltab[b] = 0;
}

void draw_region(Machine& m) {
    Vdc& v = m.vdc;
    int32_t line = m.bus.master_clk / RASTER_CYCLES_PER_LINE - RASTER_LINE_OFFSET;
    if (line < 0) line = 0;
    int64_t low = static_cast<int64_t>(v.last_line) * FB_WIDTH;
    int64_t high = static_cast<int64_t>(line) * FB_WIDTH;
    if (high > FB_SIZE) high = FB_SIZE;
    if (low < 0) low = 0;
    if (low > INT32_MAX) low = INT32_MAX;
    v.clip_low = static_cast<int32_t>(low);
    v.clip_high = static_cast<int32_t>(high);
    draw_display(m);
    v.last_line = line;
}

void draw_display(Machine& m) {
    Vdc& v = m.vdc;
    if (!set_band(v)) return;

    const uint8_t bg = (v.VDCwrite[VDC_COLOUR] >> 3) & 7;
    std::memset(v.vscreen + v.band_lo, bg, static_cast<size_t>(v.band_hi - v.band_lo));

    if (v.VDCwrite[VDC_CONTROL] & CONTROL_GRID_ENABLE) grid_band(v);

    for (int k = 0; k < NUM_CHARS; k++) {
        const uint8_t* c = v.VDCwrite + VDC_CHARS + 4 * k;
        char_band(v, c[0], c[1], c[2], c[3]);
    }

    // A quad is four characters on one line, 16 x-units apart; only the
    // first one's position counts, and the x step wraps at 256.
    for (int q = 0; q < NUM_QUADS; q++) {
        const uint8_t* base = v.VDCwrite + VDC_QUADS + 16 * q;
        const uint8_t y = base[0];
        uint8_t x = base[1];
        for (int n = 0; n < 4; n++) {
            char_band(v, y, x, base[4 * n + 2], base[4 * n + 3]);
            x = static_cast<uint8_t>(x + 16);
        }
    }

    sprites_band(v);
}

void draw_grid(Machine& m) {
    Vdc& v = m.vdc;
    if (!set_band(v)) return;
    grid_band(v);
}

void draw_char(Machine& m, uint8_t y, uint8_t x, uint8_t ptr, uint8_t attr) {
    Vdc& v = m.vdc;
    if (!set_band(v)) return;
    char_band(v, y, x, ptr, attr);
}

void putvid(Machine& m, uint32_t p, uint8_t colour, uint8_t bit) {
    Vdc& v = m.vdc;
    if (p <= static_cast<uint32_t>(v.clip_low) || p >= static_cast<uint32_t>(v.clip_high) || p >= FB_SIZE) return;
    v.vscreen[p] = colour;
    v.col[p] |= bit;
    v.coltab[bit] |= v.col[p];
}

uint8_t collision_value(const Machine& m) {
    const Vdc& v = m.vdc;
    const uint8_t sel = v.VDCwrite[VDC_COLLISION];
    uint8_t result = 0;
    for (int b = 1; b <= 0x80; b <<= 1) {
        if (!(sel & b)) continue;
        // Entry COLLISION_UNUSED_BIT is never consulted: no class draws with that bit.
        for (uint8_t t : COL_CLASSES)
            if (v.coltab[t] & b) result |= static_cast<uint8_t>(v.coltab[t] & ~b);
    }
    return result;
}
