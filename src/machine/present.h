// The picture as a front end shows it, made from the machine's frame buffer
// without any host library: the normal presentation (320 x 200, frame-buffer
// lines 24-223 and columns 0-309 at window column 10) or the scanline one
// (640 x 480, each frame-buffer line stretched to the full width on every
// second window line), as palette indices or as XRGB8888.
//
//     uint8_t window[SCANLINE_W * SCANLINE_H] = {};
//     present_indices(m.vdc.vscreen, scanlines, window, present_width(scanlines));
//
// Only the pixels the presentation covers are written: window columns 0-9
// (normal) and the odd window lines (scanlines) keep what the caller left
// there, as a window keeps what its mode set left.
#pragma once

#include <cstdint>

inline constexpr int NORMAL_W = 320, NORMAL_H = 200;
inline constexpr int SCANLINE_W = 640, SCANLINE_H = 480;

inline int present_width(bool scanlines) { return scanlines ? SCANLINE_W : NORMAL_W; }
inline int present_height(bool scanlines) { return scanlines ? SCANLINE_H : NORMAL_H; }

// `pitch` is the distance from one output line to the next, in pixels.
void present_indices(const uint8_t* vscreen, bool scanlines, uint8_t* out, int pitch);
void present_xrgb(const uint8_t* vscreen, bool scanlines, uint32_t* out, int pitch, const uint32_t palette[256]);

// Line by line, for a host that reaches its picture one line at a time: the
// frame-buffer line window line y shows, or -1 for a line the presentation
// leaves alone; then that window line made from it (normal: columns 10-319
// written, scanlines: all 640).
int present_source_line(bool scanlines, int y);
void present_row_indices(const uint8_t* fb_line, bool scanlines, uint8_t* window_line);
// The frame-buffer column window column x (0-639) of the scanline
// presentation shows.
int scanline_source_column(int x);

// A 6-bit palette component widened to 8 bits as a true-colour screen shows
// it: (c << 2) | (c >> 4).
inline uint8_t widen6(uint8_t c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); }
// The console palette as XRGB8888, entries 24-255 black.
void palette_xrgb(uint32_t out[256]);
