// glyphchart OUT.png: writes the chart of the built-in glyphs.
#include <allegro.h>
#include <loadpng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "glyphchart.h"

// Draws the chart into a memory bitmap and saves it to the one path given, with status 2 for wrong
// usage and 1 for a failure.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: glyphchart OUT.png\n");
        return 2;
    }
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "glyphchart: cannot start the graphics library\n");
        return 1;
    }
    BITMAP* chart = glyphchart::draw();
    if (!chart) {
        std::fprintf(stderr, "glyphchart: out of memory\n");
        return 1;
    }
    // The result is kept so the bitmap can be destroyed once, before success and failure part.
    const int failed = save_png(argv[1], chart, nullptr);
    destroy_bitmap(chart);
    if (failed) {
        std::fprintf(stderr, "glyphchart: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
