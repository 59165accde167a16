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
    for (BITMAP*& p : pictures) {
        if (p) destroy_bitmap(p);
        p = nullptr;
    }
}

void close_display() { release_display_buffers(); }

void present_to(BITMAP* target) {
    if (!target || bitmap_color_depth(target) != 8) return;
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
    acquire_bitmap(target);
    for (int y = 0; y < h; y++) {
        const int line = present_source_line(scanlines, y);
        if (line < 0) continue;
        uint8_t* row = reinterpret_cast<uint8_t*>(bmp_write_line(target, y));
        present_row_indices(machine.vdc.vscreen + line * FB_WIDTH, scanlines, row);
    }
    bmp_unwrite_line(target);
    release_bitmap(target);
}

void finish_display() {
    present_to(screen);
    clear_collisions(machine);
}
