// The scaled and full-screen window, and screenshots.
#include "window.h"

#include <allegro.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "audio_out.h"
#include "display.h"
#include "headless.h"
#include "hooks.h"
#include "host_input.h"
#include "main.h"
#include "out_file.h"
#include "png_writer.h"
#include "vdc.h"

namespace {

int present_w, present_h;    // the picture as the machine presents it (320 x 200, or 640 x 480 with scanlines)
int factor = 1;              // the whole factor it is shown at
int origin_x, origin_y;      // where the scaled picture starts in the window
int window_w, window_h;      // the window, or the full screen
bool scaling;                // the picture is stretched at each frame start
BITMAP* picture;             // the machine's presentation at its own window size
BITMAP* shot;                // the window copied out for a screenshot, as console colours
BITMAP* shot_deep;           // the same at the window's depth, when that is above 8 bits
bool f12_down;               // F12 as seen at the previous frame start
int next_shot = 1;           // no screenshot below this number is free

constexpr int SHOT_LAST = 9999;

constexpr int BORDER_COLOUR = 0;  // console colour 0 is black

// Any kind of file counts: a folder or a link of that name is left alone too.
bool name_taken(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

bool all_taken() {
    std::printf("Could not save a screenshot: zorvic-0001.png to zorvic-%04d.png all exist\n", SHOT_LAST);
    return false;
}

// Opens the mode and gives it the machine's palette, as the machine's own
// set-up does for its window.
bool open_mode(int card, int w, int h) {
    set_color_depth(window_depth());
    if (set_gfx_mode(card, w, h, 0, 0) != 0) return false;
    set_display_switch_mode(SWITCH_BACKGROUND);
    set_palette_range(colors, 0, 255, FALSE);
    clear_to_color(screen, BORDER_COLOUR);
    window_w = w;
    window_h = h;
    return true;
}

// The part of the presentation corner that the scaled picture does not
// cover: the machine's own copy must not show beside it.
// `*b` made `depth` bits and the size of `like`, unless it is already.
bool fit(BITMAP*& b, int depth, const BITMAP* like) {
    if (b && (bitmap_color_depth(b) != depth || b->w != like->w || b->h != like->h)) {
        destroy_bitmap(b);
        b = nullptr;
    }
    if (!b) b = create_bitmap_ex(depth, like->w, like->h);
    return b != nullptr;
}

// The window copied into `shot` as console colours: straight at 8 bits, and
// through a copy at the window's depth, each pixel taken back to the colour
// it shows, above that.
bool copy_out(BITMAP* shown) {
    if (!fit(shot, 8, shown)) return false;
    const int depth = bitmap_color_depth(shown);
    if (depth == 8) {
        blit(shown, shot, 0, 0, 0, 0, shown->w, shown->h);
        return true;
    }
    if (!fit(shot_deep, depth, shown)) return false;
    blit(shown, shot_deep, 0, 0, 0, 0, shown->w, shown->h);
    int last_pixel = -1, last_colour = 0;
    for (int y = 0; y < shown->h; y++) {
        for (int x = 0; x < shown->w; x++) {
            const int pixel = getpixel(shot_deep, x, y);
            if (pixel != last_pixel) {
                last_pixel = pixel;
                last_colour = console_colour_of(depth, pixel);
            }
            putpixel(shot, x, y, last_colour);
        }
    }
    return true;
}

void clear_uncovered_corner() {
    if (origin_y > 0) rectfill(screen, 0, 0, present_w - 1, origin_y - 1, BORDER_COLOUR);
    if (origin_x > 0) rectfill(screen, 0, 0, origin_x - 1, present_h - 1, BORDER_COLOUR);
}

}  // namespace

std::string parse_window_options(int argc, char** argv, WindowOptions& out) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] != '-') continue;
        const size_t eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "-fullscreen") out.fullscreen = true;
        if (name != "-scale") continue;
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (value.size() != 1 || value[0] < '1' || value[0] > '0' + MAX_SCALE) {
            return "-scale needs a whole number from 1 to " + std::to_string(MAX_SCALE) + ", not \"" + value + "\"";
        }
        out.scale = value[0] - '0';
    }
    return "";
}

void init_window(const WindowOptions& options) {
    hooks_add_frame(window_frame_start);
    // The debugger keeps its own small window, and a memory screen (no
    // graphics driver: no window at all) has nothing to scale.
    if (app_data.debug_mode || !screen || !gfx_driver) return;
    present_w = window_w = SCREEN_W;
    present_h = window_h = SCREEN_H;
    if (options.scale == 1 && !options.fullscreen) return;

    bool shown = false;
    bool mode_lost = false;
    if (options.fullscreen) {
        int dw = 0, dh = 0;
        std::string why;
        if (get_desktop_resolution(&dw, &dh) != 0) {
            why = "the screen size is not known";
        } else if (dw < present_w || dh < present_h) {
            why = "the screen, " + std::to_string(dw) + "x" + std::to_string(dh) + ", is smaller than the picture";
        } else if (!open_mode(GFX_AUTODETECT_FULLSCREEN, dw, dh)) {
            why = allegro_error;
            mode_lost = true;  // a failed mode set leaves no window behind
        } else {
            factor = std::min(dw / present_w, dh / present_h);
            shown = true;
        }
        if (!shown) std::printf("Could not set a full-screen mode (%s); using a window\n", why.c_str());
    }
    if (!shown) {
        factor = options.scale;
        if ((factor > 1 || mode_lost) &&
            !open_mode(GFX_AUTODETECT_WINDOWED, present_w * factor, present_h * factor)) {
            std::printf("Could not set the graphics mode %dx%d (%s); using %dx%d\n", present_w * factor,
                        present_h * factor, allegro_error, present_w, present_h);
            factor = 1;
            if (!open_mode(GFX_AUTODETECT_WINDOWED, present_w, present_h)) {
                // As the machine's own set-up: no window, no run.
                std::printf("Could not set the graphics mode %dx%d: %s\n", present_w, present_h, allegro_error);
                release_display_buffers();
                close_audio();
                end_process(1);
            }
        }
    }
    origin_x = (window_w - present_w * factor) / 2;
    origin_y = (window_h - present_h * factor) / 2;
    scaling = factor > 1 || origin_x > 0 || origin_y > 0;
    // At a depth above 8 bits the machine's presentation is drawn at this
    // scale and place in one pass; at 8 bits it is stretched here.
    set_window_layout(window_w, window_h, factor, origin_x, origin_y);
    if (bitmap_color_depth(screen) != 8) scaling = false;
    if (scaling && !picture) picture = create_bitmap_ex(8, present_w, present_h);
    if (picture) clear_to_color(picture, BORDER_COLOUR);
    if (!picture) scaling = false;
}

void window_frame_start() {
    // Frames run on under the debugger, but its display is its own.
    if (app_data.debug_mode) return;
    if (screen && scaling && SCREEN_W == window_w && SCREEN_H == window_h) {
        // The machine's presentation once more, into a picture of its own
        // window size: what it leaves unwritten (the scanlines between the
        // lines, the left columns) stays black there, as in its own window.
        present_to(picture);
        stretch_blit(picture, screen, 0, 0, present_w, present_h, origin_x, origin_y, present_w * factor,
                     present_h * factor);
        clear_uncovered_corner();
    }
    const bool f12 = host_key_down(KEY_F12);
    if (f12 && !f12_down) save_screenshot();
    f12_down = f12;
}

std::string next_screenshot_name() {
    for (; next_shot <= SHOT_LAST; next_shot++) {
        char name[32];
        std::snprintf(name, sizeof name, "zorvic-%04d.png", next_shot);
        if (!name_taken(name)) return name;
    }
    return "";
}

bool save_screenshot() {
    // The window, or a headless run's picture of it.
    BITMAP* const shown = screen ? screen : headless_picture();
    if (!shown) return false;
    std::string name = next_screenshot_name();
    if (name.empty()) return all_taken();
    // The window as shown, read back whole: the picture, the columns the
    // presentation leaves alone, the border in full screen.
    if (!copy_out(shown)) {
        std::printf("Could not save the screenshot %s: out of memory\n", name.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    OutFile out;
    bool saved = false;
    if (!encode_png(shot, colors, bytes, error)) {
        error = "cannot write " + name + ": " + error;
    } else if (out.open(name, error)) {
        out.write(bytes.data(), bytes.size());  // a failure is reported by commit_new
        // Another run in the same folder may take the number between the
        // look and the write: the file goes only to a name still free.
        bool taken = true;
        while (!saved && taken) {
            saved = out.commit_new(name, taken, error);
            if (taken) {
                next_shot++;
                name = next_screenshot_name();
                if (name.empty()) return all_taken();
            }
        }
    }
    if (!saved) {
        std::printf("Could not save the screenshot: %s\n", error.c_str());
        return false;
    }
    next_shot++;
    std::printf("Screenshot saved to %s\n", name.c_str());
    return true;
}
