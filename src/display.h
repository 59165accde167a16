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
// The same presentation into an 8-bit bitmap of the window's size; only the
// pixels the presentation covers are written.
void present_to(BITMAP* target);
