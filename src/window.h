// The window as the player sees it: scaled by a whole factor, or full
// screen, and screenshots.
//
//   zorvic game.bin -scale=3       a 960 x 600 window, each pixel 3 x 3
//   zorvic game.bin -fullscreen    the largest whole factor that fits the
//                                  screen, centred, black around it
//   F12                            zorvic-0001.png, zorvic-0002.png, ... in
//                                  the working directory, never overwriting
//
// The machine presents each frame to the top-left corner of the screen at
// its own size, as it always does. At the frame start, after that, this
// module has the same presentation drawn into a picture of the machine's
// window size and stretches that over the real window. The debugger's display and the text mode are left as they are:
// nothing is scaled while the debugger is in control.
#pragma once

#include <string>

inline constexpr int MAX_SCALE = 6;

struct WindowOptions {
    int scale = 1;            // 1..MAX_SCALE
    bool fullscreen = false;
};

// Reads -scale=N and -fullscreen from the command line (the names in any
// case, like the other options). Returns the empty text, or the reason a
// value is refused.
std::string parse_window_options(int argc, char** argv, WindowOptions& out);

// Sets the window up as the options ask, once the machine's display is open
// (init_display), and registers the frame-start work. Prints one line when
// full screen cannot be had; the window is used then.
void init_window(const WindowOptions& options);

// The frame-start work: the picture stretched over the window, and F12.
void window_frame_start();

// Writes the window as shown to the first free zorvic-NNNN.png in the
// working directory (never over a file that exists), with its one-line
// message. Returns true on success.
bool save_screenshot();

// The name save_screenshot would use next; empty when all 9999 are taken.
std::string next_screenshot_name();
