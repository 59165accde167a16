// The window module's parts that run without a display: the -scale and
// -fullscreen options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window.h"

namespace {

TEST(WindowOptionsTest, ScaleAndFullScreenFromTheCommandLine) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int scale;
        bool fullscreen;
        std::string error;
    };
    const Case cases[] = {
        {"none", {"game.bin"}, 1, false, ""},
        {"scale 3", {"-scale=3", "game.bin"}, 3, false, ""},
        {"names in any case", {"-SCALE=6", "-FullScreen"}, 6, true, ""},
        {"the last scale wins", {"-scale=2", "-scale=5"}, 5, false, ""},
        {"the smallest", {"-scale=1"}, 1, false, ""},
        {"past the largest", {"-scale=7"}, 1, false, "-scale needs a whole number from 1 to 6, not \"7\""},
        {"zero", {"-scale=0"}, 1, false, "-scale needs a whole number from 1 to 6, not \"0\""},
        {"no value", {"-scale"}, 1, false, "-scale needs a whole number from 1 to 6, not \"\""},
        {"trailing text", {"-scale=2x"}, 1, false, "-scale needs a whole number from 1 to 6, not \"2x\""},
        {"other options are not these", {"-scaled=3", "-fullscreen2"}, 1, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<char*> argv{const_cast<char*>("zorvic")};
        for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        WindowOptions o;
        EXPECT_EQ(parse_window_options(static_cast<int>(argv.size()), argv.data(), o), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(o.scale, c.scale);
            EXPECT_EQ(o.fullscreen, c.fullscreen);
        }
    }
}

}  // namespace
