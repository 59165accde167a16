// The window program's display: palette, window, text mode and the frames
// presented into the window.
#include "display.h"

#include <cstdio>
#include <cstring>

#include "audio_out.h"
#include "headless.h"
#include "host_input.h"
#include "main.h"
#include "present.h"
#include "vdc.h"

PALETTE colors;  // host palette: 0-23 from the console's colours, 24-255 black
PALETTE oldcol;  // the host palette found at set-up, put back on leaving

namespace {

BITMAP* pictures[2];  // the presentation at the window's size, normal and scanlines, for a planar target

// The window at a depth above 8 bits: its picture, made at the screen's
// depth and at the window's scale, and where it goes.
BITMAP* frame;
int frame_scan = -1;          // the presentation the frame was made for
int frame_factor = 1;         // and its scale
uint32_t frame_palette[256];  // console colour -> pixel at the frame's depth
int layout_w, layout_h;       // the window the layout is for
int layout_factor = 1, layout_x, layout_y;

// How many window pixels each of the 310 shown frame-buffer columns covers
// on a line of the picture at the frame's scale.
uint8_t frame_runs[310];

// The frame for `depth` bits and the presentation at `factor` times its
// size, its palette with it; false when there is no memory for it.
bool make_frame(int depth, int factor, int scan) {
    const int w = present_width(scan) * factor, h = present_height(scan) * factor;
    if (frame && bitmap_color_depth(frame) == depth && frame->w == w && frame->h == h && frame_scan == scan) {
        return true;
    }
    if (frame) destroy_bitmap(frame);
    frame_scan = -1;
    frame = create_bitmap_ex(depth, w, h);
    if (!frame) return false;
    for (int i = 0; i < 256; i++) {
        frame_palette[i] = static_cast<uint32_t>(
            makecol_depth(depth, widen6(colors[i].r), widen6(colors[i].g), widen6(colors[i].b)));
    }
    clear_to_color(frame, static_cast<int>(frame_palette[0]));
    for (int c = 0; c < 310; c++) frame_runs[c] = static_cast<uint8_t>(scan ? 0 : factor);
    if (scan) {
        for (int x = 0; x < SCANLINE_W; x++) frame_runs[scanline_source_column(x)] += static_cast<uint8_t>(factor);
    }
    if (scan) {
        // The lines between the scanlines are never written: all of them
        // read from the first one, so that the blit finds them in the cache.
        const int shared = 1 * factor;
        for (int y = 0; y < h; y++) {
            if ((y / factor) & 1) frame->line[y] = frame->line[shared];
        }
    }
    frame_scan = scan;
    frame_factor = factor;
    return true;
}

// One window line of the picture from one frame-buffer line: each shown
// column looked up once and written over the pixels it covers.
// Each column written `N` times, at least as often as it covers, and the
// next one starting where it ends: no test of the run length in the loop,
// the extra copies overwritten by the columns after (`Exact`: every column
// covers N). The last column is
// written as often as it covers. The line is read through a local copy: the
// compiler then knows the stores cannot change it.
template <int N, bool Exact, class Pixel> void runs_row(const uint8_t* line, const uint32_t* pal, Pixel* dst) {
    uint8_t src[310];
    std::memcpy(src, line, sizeof src);
    for (int c = 0; c < 309; c++) {
        const Pixel v = static_cast<Pixel>(pal[src[c]]);
        for (int k = 0; k < N; k++) dst[k] = v;
        dst += Exact ? N : frame_runs[c];
    }
    const Pixel v = static_cast<Pixel>(pal[src[309]]);
    for (int k = 0; k < frame_runs[309]; k++) dst[k] = v;
}

// A column covers `factor` pixels (normal) or 2 or 3 times that (scanlines).
template <class Pixel> void scale_row(const uint8_t* line, const uint32_t* pal, Pixel* dst) {
    if (frame_scan) {
        switch (frame_factor) {
            case 1: runs_row<3, false>(line, pal, dst); return;
            case 2: runs_row<6, false>(line, pal, dst); return;
            case 3: runs_row<9, false>(line, pal, dst); return;
            case 4: runs_row<12, false>(line, pal, dst); return;
            case 5: runs_row<15, false>(line, pal, dst); return;
            case 6: runs_row<18, false>(line, pal, dst); return;
            default: break;
        }
    }
    switch (frame_scan ? 0 : frame_factor) {
        case 1: runs_row<1, true>(line, pal, dst); break;
        case 2: runs_row<2, true>(line, pal, dst); break;
        case 3: runs_row<3, true>(line, pal, dst); break;
        case 4: runs_row<4, true>(line, pal, dst); break;
        case 5: runs_row<5, true>(line, pal, dst); break;
        case 6: runs_row<6, true>(line, pal, dst); break;
        default:
            // A full screen's larger factors: each column as often as it covers.
            for (int c = 0; c < 310; c++) {
                const Pixel v = static_cast<Pixel>(pal[line[c]]);
                for (int k = frame_runs[c]; k > 0; k--) *dst++ = v;
            }
    }
}

// The 24-bit pixels: three bytes each, the lowest first as the library keeps
// them on this little-endian host.
void scale_row24(const uint8_t* src, const uint32_t* pal, uint8_t* dst) {
    for (int c = 0; c < 310; c++) {
        const uint32_t v = pal[src[c]];
        for (int k = frame_runs[c]; k > 0; k--) {
            dst[0] = static_cast<uint8_t>(v);
            dst[1] = static_cast<uint8_t>(v >> 8);
            dst[2] = static_cast<uint8_t>(v >> 16);
            dst += 3;
        }
    }
}

// The window's close button ends the program as the quit key does: the run
// loop sees key_done before its next instruction and leaves in order. It runs
// on the library's window thread; one atomic store is all it does.
void close_button_pressed() { machine.key_done = 1; }

// Both presentation pictures, made once at set-up so that no frame
// allocates; each is one block of lines, or none is kept.
void make_pictures() {
    for (int scan : {0, 1}) {
        BITMAP*& p = pictures[scan];
        if (p) continue;
        const int w = present_width(scan), h = present_height(scan);
        p = create_bitmap_ex(8, w, h);
        if (!p) continue;
        clear_bitmap(p);
        if (p->line[1] != p->line[0] + w) {
            destroy_bitmap(p);
            p = nullptr;
        }
    }
}

}  // namespace

void create_cmap() {
    for (int i = 0; i < 256; i++) {
        const Rgb6 c = palette_entry(i);
        colors[i] = RGB{c.r, c.g, c.b, 0};
    }
}

void init_display() {
    get_palette_range(oldcol, 0, 255);
    create_cmap();
    std::memset(machine.vdc.vscreen, 0, FB_SIZE);
    std::memset(machine.vdc.col, 0, FB_SIZE);
    std::memset(machine.vdc.coltab, 0, sizeof machine.vdc.coltab);
    machine.vdc.clip_low = machine.vdc.clip_high = 0;
    machine.vdc.last_line = 0;
    make_pictures();

    // The debugger stays in text mode and opens a window only to show a
    // frame; a headless run has no window at all.
    if (app_data.debug_mode || headless_mode()) return;
    grmode();
}

void grmode() {
    if (!open_window()) {
        // Presenting to no screen cannot work: stop in order instead.
        std::printf("Could not set the graphics mode %dx%d: %s\n", window_width(), window_height(), allegro_error);
        release_display_buffers();
        close_audio();
        end_process(1);
    }
}

int window_width() { return present_width(app_data.scanlines); }
int window_height() { return present_height(app_data.scanlines); }

bool open_window() {
    set_color_depth(window_depth());
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, window_width(), window_height(), 0, 0) != 0) return false;
    // Emulation, sound and input go on while the window is in the background.
    set_display_switch_mode(SWITCH_BACKGROUND);
    set_palette_range(colors, 0, 255, FALSE);
    set_close_button_callback(close_button_pressed);
    init_keyboard();
    // The picture at its own size until the window module lays it out.
    set_window_layout(SCREEN_W, SCREEN_H, 1, 0, 0);
    return true;
}

void set_textmode() {
    set_close_button_callback(nullptr);
    set_palette_range(oldcol, 0, 255, FALSE);
    set_gfx_mode(GFX_TEXT, 80, 25, 0, 0);
    if (new_int) Set_Old_Int9();
}

void release_display_buffers() {
    for (BITMAP*& p : pictures) {
        if (p) destroy_bitmap(p);
        p = nullptr;
    }
    if (frame) destroy_bitmap(frame);
    frame = nullptr;
    frame_scan = -1;
}

int window_depth() {
    const int depth = desktop_color_depth();
    return depth == 15 || depth == 16 || depth == 24 || depth == 32 ? depth : 8;
}

void set_window_layout(int window_w, int window_h, int factor, int x, int y) {
    layout_w = window_w;
    layout_h = window_h;
    layout_factor = factor;
    layout_x = x;
    layout_y = y;
    if (screen && bitmap_color_depth(screen) != 8) make_frame(bitmap_color_depth(screen), factor, app_data.scanlines != 0);
}

int console_colour_of(int depth, int pixel) {
    // The window's own colours, as the frame would hold them at that depth.
    for (int i = 0; i < 256; i++) {
        const int shown = makecol_depth(depth, widen6(colors[i].r), widen6(colors[i].g), widen6(colors[i].b));
        if (shown == pixel) return i;
    }
    return 0;
}

void present_window(BITMAP* target) {
    const int depth = target ? bitmap_color_depth(target) : 8;
    if (depth == 8) return;
    const bool scanlines = app_data.scanlines != 0;
    const bool laid_out = target->w == layout_w && target->h == layout_h;
    const int factor = laid_out ? layout_factor : 1;
    const int ox = laid_out ? layout_x : 0, oy = laid_out ? layout_y : 0;
    const int w = present_width(scanlines), h = present_height(scanlines);
    if (target->w < ox + w * factor || target->h < oy + h * factor) return;
    // Made at the mode set; here only after a change the window did not
    // announce (the debugger's own window).
    if (!make_frame(depth, factor, scanlines)) return;
    // The window columns a line covers: 10-319 (normal) or all 640.
    const int from = scanlines ? 0 : 10, count = w - from;
    const size_t bytes = (depth + 7) / 8;
    const size_t span = static_cast<size_t>(count) * factor * bytes;
    for (int y = 0; y < h; y++) {
        const int line = present_source_line(scanlines, y);
        if (line < 0) continue;
        const uint8_t* const src = machine.vdc.vscreen + line * FB_WIDTH;
        uint8_t* const first = frame->line[y * factor] + static_cast<size_t>(from) * factor * bytes;
        switch (depth) {
            case 15:
            case 16: scale_row(src, frame_palette, reinterpret_cast<uint16_t*>(first)); break;
            case 24: scale_row24(src, frame_palette, first); break;
            default: scale_row(src, frame_palette, reinterpret_cast<uint32_t*>(first)); break;
        }
        for (int k = 1; k < factor; k++) {
            std::memcpy(frame->line[y * factor + k] + (first - frame->line[y * factor]), first, span);
        }
    }
    blit(frame, target, 0, 0, ox, oy, frame->w, frame->h);
}

void close_display() { release_display_buffers(); }

void present_to(BITMAP* target) {
    if (!target) return;
    if (bitmap_color_depth(target) != 8) {
        present_window(target);
        return;
    }
    const bool scanlines = app_data.scanlines != 0;
    const int w = present_width(scanlines), h = present_height(scanlines);
    if (target->w < w || target->h < h) return;
    if (is_planar_bitmap(target)) {
        // No line of a planar bitmap is plain bytes: the presentation goes
        // through a picture of its own and the library's blit.
        if (!pictures[scanlines]) make_pictures();  // after release_display_buffers
        BITMAP* p = pictures[scanlines];
        if (!p) return;
        present_indices(machine.vdc.vscreen, scanlines, p->line[0], p->w);
        if (scanlines) {
            for (int y = 0; y < p->h; y += 2) blit(p, target, 0, y, 0, y, p->w, 1);
        } else {
            blit(p, target, 10, 0, 10, 0, p->w - 10, p->h);
        }
        return;
    }
    // Straight into the target's lines, one copy: each line the presentation
    // covers, reached through the library's line access (a memory bitmap's
    // own line, or a screen line the driver then shows). The lines it
    // leaves alone keep what the mode set left there.
    // A memory bitmap's lines are plain memory: reached straight, with no
    // call for each.
    const bool in_memory = is_memory_bitmap(target);
    acquire_bitmap(target);
    for (int y = 0; y < h; y++) {
        const int line = present_source_line(scanlines, y);
        if (line < 0) continue;
        uint8_t* row = in_memory ? target->line[y] : reinterpret_cast<uint8_t*>(bmp_write_line(target, y));
        present_row_indices(machine.vdc.vscreen + line * FB_WIDTH, scanlines, row);
    }
    bmp_unwrite_line(target);
    release_bitmap(target);
}

void finish_display() {
    present_to(screen);
    clear_collisions(machine);
}
