// The VDC's registers decoded for people: what the rasterizer, the collision
// logic and the sound generator make of the bytes at this moment.
#include "vdc_decode.h"

#include <cstdio>

#include "cset.h"
#include "vdc.h"

namespace {

// print_vdc goes through the register array once, from control to sound, and prints to standard
// output as it goes. Single fields are masked out in place, while collision bytes go through
// print_classes and both characters and quad characters through print_char, so the two kinds are
// reported alike. The bytes come straight from the array rather than through a bus read, so
// listing them does not acknowledge a sound interrupt.
constexpr int CHARS = 12, QUADS = 4, SPRITES = 4, QUAD_CHARS = 4;
constexpr int SPRITE_ROWS = 8;
constexpr int HSEG_COLUMNS = 9, VBAR_COLUMNS = 10;
constexpr int CHAR_LAST_TOP = 213;   // a character starting below this line is not drawn
constexpr int SPRITE_FIRST_Y = 1, SPRITE_LAST_Y = 223;
constexpr int SPRITE_FIRST_X = 8, SPRITE_LAST_X = 171;
constexpr int GLYPH_OFFSETS = 512;   // pointer plus its ninth bit, wrapping
constexpr int GLYPH_ROWS = 8;

constexpr uint8_t COLOUR_BRIGHT = 0x40;
constexpr uint8_t SPRITE_DOUBLE = 0x04;
constexpr uint8_t SOUND_ON = 0x80, SOUND_FEEDBACK = 0x40, SOUND_FAST = 0x20, SOUND_VOLUME = 0x0F;

const char* on_off(bool b) { return b ? "on" : "off"; }

// The object classes of a collision byte, by name; "nothing" for none.
void print_classes(uint8_t bits) {
    // Indexed by bit number, so the order of the names is the bit order: 0x81 prints "sprite 0,
    // characters".
    static const char* const NAMES[8] = {"sprite 0", "sprite 1",       "sprite 2", "sprite 3", "vertical bars",
                                         "horizontal segments", "bit 6 (no class)", "characters"};
    if (!bits) {
        std::printf("nothing");
        return;
    }
    const char* sep = "";
    for (int b = 0; b < 8; b++) {
        if (!(bits & (1 << b))) continue;
        std::printf("%s%s", sep, NAMES[b]);
        sep = ", ";
    }
}

// One character (or quad character) as drawn from these four values.
void print_char(uint8_t y, uint8_t x, uint8_t ptr, uint8_t attr) {
    // Half of y is part of the glyph address: y 20, pointer f8 and the ninth bit set give 248 + 16
    // + 256 = 520, which wraps to 8, glyph 01 from its first row.
    int offset = ptr + (y >> 1) + ((attr & 1) << 8);
    // The largest sum is 255 + 127 + 256 = 638, so a single subtraction always brings it into
    // range.
    if (offset >= GLYPH_OFFSETS) offset -= GLYPH_OFFSETS;
    std::printf("y %02x x %02x pointer %02x%s colour %d  ", y, x, ptr, (attr & 1) ? "+100" : "", (attr >> 1) & 7);
    if (offset < CSET_SIZE) {
        std::printf("glyph %02x", offset / GLYPH_ROWS);
        if (offset % GLYPH_ROWS) std::printf(" from row %d", offset % GLYPH_ROWS);
    } else {
        std::printf("past the character set");
    }
    // Bit 0 of y is dropped before the test, so d4 and d5 both count as 212 and are shown; d6 is
    // the first hidden value.
    std::printf("  %s\n", (y & 0xFE) <= CHAR_LAST_TOP ? "shown" : "hidden (below line 213)");
}

}  // namespace

void print_vdc(const Machine& m) {
    const uint8_t* v = m.vdc.VDCwrite;
    const uint8_t control = v[VDC_CONTROL];
    std::printf("control a0: %02x  grid %s, wide bars %s, sound interrupt %s, position latch %s\n", control,
                on_off(control & CONTROL_GRID_ENABLE), on_off(control & CONTROL_WIDE_BARS),
                on_off(control & CONTROL_SOUND_IRQ), on_off(control & CONTROL_LATCH_ENABLE));
    const uint8_t colour = v[VDC_COLOUR];
    // For 4a the background is 1 and the grid is 2 + 8 = 10, bright.
    std::printf("colours a3: %02x  background %d, grid %d (%s)\n", colour, (colour >> 3) & 7,
                (colour & 7) + ((colour & COLOUR_BRIGHT) ? 8 : 0), (colour & COLOUR_BRIGHT) ? "bright" : "dim");
    std::printf("collision a2: %02x  tests ", v[VDC_COLLISION]);
    print_classes(v[VDC_COLLISION]);
    // The stored byte is the selection that was written; this is the separate value a program
    // would get by reading the register now.
    const uint8_t hit = collision_value(m);
    std::printf("; a read gives %02x: ", hit);
    print_classes(hit);
    std::printf("\n");

    std::printf("characters:\n");
    for (int k = 0; k < CHARS; k++) {
        const uint8_t* c = v + VDC_CHARS + 4 * k;
        std::printf("  %2d at %02x: ", k, VDC_CHARS + 4 * k);
        print_char(c[0], c[1], c[2], c[3]);
    }
    std::printf("quads:\n");
    for (int q = 0; q < QUADS; q++) {
        const uint8_t* b = v + VDC_QUADS + 16 * q;
        // In this loop m is the character's index and hides the Machine parameter.
        for (int m = 0; m < QUAD_CHARS; m++) {
            std::printf("  %d.%d at %02x: ", q, m, VDC_QUADS + 16 * q + 4 * m);
            // All four share the first one's y and stand 16 apart from its x, wrapping at 8 bits:
            // x f8 puts the second at 08. Only pointer and attribute are each character's own.
            print_char(b[0], static_cast<uint8_t>(b[1] + 16 * m), b[4 * m + 2], b[4 * m + 3]);
        }
    }
    std::printf("sprites:\n");
    for (int s = 0; s < SPRITES; s++) {
        const uint8_t* c = v + VDC_SPRITE_CTL + 4 * s;
        // Both ends are inclusive and only the position counts; a sprite with an all-zero shape
        // still reads as shown.
        const bool shown = c[0] >= SPRITE_FIRST_Y && c[0] <= SPRITE_LAST_Y && c[1] >= SPRITE_FIRST_X &&
                           c[1] <= SPRITE_LAST_X;
        std::printf("  %d at %02x: y %02x x %02x colour %d %s  shape", s, VDC_SPRITE_CTL + 4 * s, c[0], c[1],
                    (c[2] >> 3) & 7, (c[2] & SPRITE_DOUBLE) ? "double size" : "normal size");
        const uint8_t* shape = v + VDC_SPRITE_SHAPE + SPRITE_ROWS * s;
        for (int r = 0; r < SPRITE_ROWS; r++) std::printf("%c%02x", r ? ',' : ' ', shape[r]);
        std::printf("  %s\n", shown ? "shown" : "hidden (off the screen)");
    }
    std::printf("grid: horizontal c0-c8");
    for (int j = 0; j < HSEG_COLUMNS; j++) std::printf(" %02x", v[VDC_HSEG + j]);
    std::printf(", ninth row d0 %s, vertical e0-e9", on_off(v[VDC_HSEG_ROW8] & 1));
    for (int j = 0; j < VBAR_COLUMNS; j++) std::printf(" %02x", v[VDC_VBAR + j]);
    std::printf("\n");
    const uint8_t sound = v[VDC_SOUND];
    // The three pattern bytes print high to low as one 24-bit number, so bit 0 is the lowest bit
    // of the last digit.
    std::printf("sound aa: %02x  %s, volume %d, %s rate, feedback %s; pattern a7-a9 %02x%02x%02x (bit 0 first)\n",
                sound, on_off(sound & SOUND_ON), sound & SOUND_VOLUME, (sound & SOUND_FAST) ? "fast" : "slow",
                on_off(sound & SOUND_FEEDBACK), v[VDC_SHIFT_HIGH], v[VDC_SHIFT_MID], v[VDC_SHIFT_LOW]);
}
