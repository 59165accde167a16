// The presentations, one walk for both pixel formats.
#include "present.h"

#include "machine.h"
#include "vdc.h"

namespace {

constexpr int SHOWN_COLUMNS = 310;  // frame-buffer columns 0-309 are shown
constexpr int NORMAL_TOP = 24;      // frame-buffer line shown on window line 0
constexpr int NORMAL_LEFT = 10;     // window column of frame-buffer column 0
constexpr int SCANLINE_SHIFT = 10;  // line L goes to window line 2L - 10

template <class Pixel, class Map>
void present(const uint8_t* vscreen, bool scanlines, Pixel* out, int pitch, Map map) {
    if (scanlines) {
        // Each line stretched to the full width on every second window line;
        // lines 0-4 and 245-249 fall outside. Window column x shows
        // frame-buffer column x * 310 / 640.
        for (int l = 0; l < FB_HEIGHT; l++) {
            const int y = 2 * l - SCANLINE_SHIFT;
            if (y < 0 || y >= SCANLINE_H) continue;
            const uint8_t* src = vscreen + l * FB_WIDTH;
            Pixel* dst = out + static_cast<long>(y) * pitch;
            for (int x = 0; x < SCANLINE_W; x++) dst[x] = map(src[x * SHOWN_COLUMNS / SCANLINE_W]);
        }
    } else {
        for (int y = 0; y < NORMAL_H; y++) {
            const uint8_t* src = vscreen + (y + NORMAL_TOP) * FB_WIDTH;
            Pixel* dst = out + static_cast<long>(y) * pitch + NORMAL_LEFT;
            for (int x = 0; x < SHOWN_COLUMNS; x++) dst[x] = map(src[x]);
        }
    }
}

}  // namespace

void present_indices(const uint8_t* vscreen, bool scanlines, uint8_t* out, int pitch) {
    present(vscreen, scanlines, out, pitch, [](uint8_t i) { return i; });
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
