// The presentations, one walk for both pixel formats.
#include "present.h"

#include <cstring>

#include "machine.h"
#include "vdc.h"

namespace {

constexpr int SHOWN_COLUMNS = 310;  // frame-buffer columns 0-309 are shown
constexpr int NORMAL_TOP = 24;      // frame-buffer line shown on window line 0
constexpr int NORMAL_LEFT = 10;     // window column of frame-buffer column 0
constexpr int SCANLINE_SHIFT = 10;  // line L goes to window line 2L - 10

// Window column x of the scanline presentation shows frame-buffer column
// x * 310 / 640: worked out once, here, not per pixel.
struct StretchColumns {
    uint16_t at[SCANLINE_W];
    constexpr StretchColumns() : at() {
        for (int x = 0; x < SCANLINE_W; x++) at[x] = static_cast<uint16_t>(x * SHOWN_COLUMNS / SCANLINE_W);
    }
};
constexpr StretchColumns STRETCH;

// How many window columns of a scanline each frame-buffer column covers:
// two or three, in the order of the columns.
struct StretchRuns {
    uint8_t n[SHOWN_COLUMNS];
    constexpr StretchRuns() : n() {
        for (int x = 0; x < SCANLINE_W; x++) n[STRETCH.at[x]]++;
    }
    constexpr bool two_or_three() const {
        for (uint8_t k : n)
            if (k != 2 && k != 3) return false;
        return true;
    }
};
constexpr StretchRuns RUNS;
static_assert(RUNS.two_or_three(), "each shown column covers two or three window columns of a scanline");

template <class Pixel, class Map> void row(const uint8_t* src, bool scanlines, Pixel* dst, Map map) {
    if (scanlines) {
        // Each column looked up once and written three times, the next
        // column starting where its run ends and overwriting the extra
        // copy; the last one written as often as it covers, so that
        // nothing lands past the line.
        Pixel* d = dst;
        for (int c = 0; c < SHOWN_COLUMNS - 1; c++) {
            const Pixel v = map(src[c]);
            if constexpr (sizeof(Pixel) == 1) {
                // Four at once: the fourth lies under the next run too.
                const uint32_t v4 = 0x01010101u * v;
                std::memcpy(d, &v4, 4);
            } else {
                d[0] = v;
                d[1] = v;
                d[2] = v;
            }
            d += RUNS.n[c];
        }
        const Pixel v = map(src[SHOWN_COLUMNS - 1]);
        for (int k = 0; k < RUNS.n[SHOWN_COLUMNS - 1]; k++) d[k] = v;
    } else if constexpr (sizeof(Pixel) == 1) {
        // In 32-byte pieces, the last one overlapping: plain vector moves,
        // where one memcpy of 310 bytes becomes a string move with a slow
        // start on every line. Pieces of 16 bytes took a tenth longer.
        constexpr int PIECE = 32;
        uint8_t* const d = dst + NORMAL_LEFT;
        for (int i = 0; i + PIECE <= SHOWN_COLUMNS; i += PIECE) std::memcpy(d + i, src + i, PIECE);
        std::memcpy(d + SHOWN_COLUMNS - PIECE, src + SHOWN_COLUMNS - PIECE, PIECE);
    } else {
        for (int x = 0; x < SHOWN_COLUMNS; x++) dst[NORMAL_LEFT + x] = map(src[x]);
    }
}

template <class Pixel, class Map>
void present(const uint8_t* vscreen, bool scanlines, Pixel* out, int pitch, Map map) {
    const int height = present_height(scanlines);
    for (int y = 0; y < height; y++) {
        const int line = present_source_line(scanlines, y);
        if (line >= 0) row(vscreen + line * FB_WIDTH, scanlines, out + static_cast<long>(y) * pitch, map);
    }
}

inline uint8_t same(uint8_t i) { return i; }

}  // namespace

int present_source_line(bool scanlines, int y) {
    if (!scanlines) return y >= 0 && y < NORMAL_H ? y + NORMAL_TOP : -1;
    // Each line on every second window line; lines 0-4 and 245-249 fall
    // outside.
    if (y < 0 || y >= SCANLINE_H || (y & 1)) return -1;
    return (y + SCANLINE_SHIFT) / 2;
}

int scanline_source_column(int x) { return STRETCH.at[x]; }

void present_row_indices(const uint8_t* line, bool scanlines, uint8_t* out) { row(line, scanlines, out, same); }

void present_indices(const uint8_t* vscreen, bool scanlines, uint8_t* out, int pitch) {
    present(vscreen, scanlines, out, pitch, same);
}

void present_xrgb(const uint8_t* vscreen, bool scanlines, uint32_t* out, int pitch, const uint32_t palette[256]) {
    present(vscreen, scanlines, out, pitch, [palette](uint8_t i) { return palette[i]; });
}

void palette_xrgb(uint32_t out[256]) {
    for (int i = 0; i < 256; i++) {
        const Rgb6 c = palette_entry(i);
        out[i] = (uint32_t{widen6(c.r)} << 16) | (uint32_t{widen6(c.g)} << 8) | widen6(c.b);
    }
}
