// The window program's display: the library's window and palette, and the
// machine's frames presented into it (present.h draws them).
#pragma once

#include <allegro.h>

extern PALETTE colors;  // host palette built from the console's colours
extern PALETTE oldcol;  // host palette saved at set-up

void create_cmap();
// Clears the machine's picture and collision state and, unless in debug
// mode, opens the window (grmode).
void init_display();
void grmode();       // the window, or the end of the process when it cannot be opened
bool open_window();  // the window, palette, close button and keyboard; false when the mode cannot be set
int window_width();  // of the window the settings ask for
int window_height();
void set_textmode();
void close_display();
void release_display_buffers();  // frees the presentation picture once; shared with the debugger's "q"

// The machine's frame presented to `screen` as the settings ask (normal or
// scanlines), then the collision state cleared, as at a frame start.
void finish_display();
// The same presentation into a bitmap of the window's size; only the pixels
// the presentation covers are written. An 8-bit target gets the palette
// indices; a deeper one the picture at the window's scale (present_window).
void present_to(BITMAP* target);

// The colour depth the window opens at: the desktop's, or 8 where the
// desktop's is 8 bits or not known.
int window_depth();
// Where the picture sits in a window of `window_w` x `window_h`: `factor`
// times its own size, its top-left corner at (`x`, `y`). Until this is set,
// and in a window of another size, it is at its own size at (0, 0). Makes
// the window's picture for the screen's depth now, so that no frame
// allocates.
void set_window_layout(int window_w, int window_h, int factor, int x, int y);
// The presentation at the window's depth (15, 16, 24 or 32 bits): palette
// lookup, scaling and scanlines in one pass into one picture, then one
// blit of it to `target`. The pixels it leaves alone are black.
void present_window(BITMAP* target);
// The console colour shown as `pixel` in a bitmap of `depth` bits (the
// first one of that colour; 0 for a colour the window never shows).
int console_colour_of(int depth, int pixel);
