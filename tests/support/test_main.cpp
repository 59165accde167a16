// Test entry: starts the library with no display, keyboard or sound, and
// points `screen` at a memory bitmap so that presentation can run headless.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "test_machine.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Death tests fork; the thread-safe style re-executes the binary, which
    // keeps the library's state out of the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "could not start the library headless\n");
        return 1;
    }
    set_color_depth(8);
    screen = create_bitmap(640, 480);
    if (!screen) {
        std::fprintf(stderr, "could not create the memory screen\n");
        return 1;
    }
    clear_to_color(screen, 0);
    return RUN_ALL_TESTS();
}
