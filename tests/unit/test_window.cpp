// The window module's parts that run without a display: the -scale and
// -fullscreen options, and screenshots, which take the first free name and
// hold the window's pixels and colours.
#include <allegro.h>
#include <gtest/gtest.h>
#include <loadpng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_machine.h"
#include "vdc.h"
#include "window.h"

namespace {

// Runs parse_window_options over a table of command lines. The scale and full-screen values are
// compared only in rows that expect no error, so a failing row pins the message alone.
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
        // The first entry stands for the program name, as in a real argv. The casts are needed
        // because the parser takes char pointers, and the strings in the table outlive the call.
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

// Screenshots are named relative to the current folder, so each test moves into a fresh folder of
// its own and back out afterwards.
class ScreenshotTest : public testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_dir = cwd;
        // The process id keeps two test runs at the same time apart. The mkdir below fails if the
        // folder is already there, so no old pictures can shift the numbering.
        dir = testing::TempDir() + "zorvic_shots_" + std::to_string(getpid());
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        reset_machine();  // the palette
        // A picture in the memory screen with every console colour in it.
        clear_to_color(screen, 0);
        // Colour c fills columns c*10 to c*10+9, so no box covers another: colour 2 takes x 20 to
        // 29 and y 10 to 40.
        for (int c = 0; c < 24; c++) rectfill(screen, c * 10, c * 5, c * 10 + 9, c * 5 + 30, c);
    }
    void TearDown() override {
        // The folder is left before it is removed, and the next test starts from the old one.
        ASSERT_EQ(chdir(old_dir.c_str()), 0);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // ASSERT_NE returns from the function without a value, so this helper has to be void.
    static void touch(const char* name, const char* text) {
        FILE* f = std::fopen(name, "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }
    static std::string contents(const char* name) {
        const std::vector<uint8_t> b = read_file(name);
        return std::string(b.begin(), b.end());
    }
    std::string old_dir, dir;
};

TEST_F(ScreenshotTest, TakesTheFirstFreeNumberAndNeverOverwrites) {
    touch("zorvic-0001.png", "mine");
    ASSERT_EQ(mkdir("zorvic-0002.png", 0755), 0);  // a folder of that name counts as taken
    touch("zorvic-0004.png", "also mine");

    // Number 3 is the gap between the taken names 2 and 4. The second call finds 3 used by the
    // first and 4 by the file above, and so takes 5.
    EXPECT_EQ(capture_stdout([] { EXPECT_TRUE(save_screenshot()); }), "Screenshot saved to zorvic-0003.png\n");
    EXPECT_EQ(capture_stdout([] { EXPECT_TRUE(save_screenshot()); }), "Screenshot saved to zorvic-0005.png\n");
    EXPECT_EQ(contents("zorvic-0001.png"), "mine");
    EXPECT_EQ(contents("zorvic-0004.png"), "also mine");
    EXPECT_EQ(next_screenshot_name(), "zorvic-0006.png");
}

TEST_F(ScreenshotTest, HoldsTheWindowsPixelsAndColours) {
    const std::string out = capture_stdout([] { EXPECT_TRUE(save_screenshot()); });
    const std::string prefix = "Screenshot saved to ";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    // The name lies between the prefix and the final newline, which the -1 cuts off.
    const std::string name = out.substr(prefix.size(), out.size() - prefix.size() - 1);

    PALETTE pal;
    BITMAP* png = load_png(name.c_str(), pal);
    ASSERT_NE(png, nullptr) << name;
    ASSERT_EQ(bitmap_color_depth(png), 8);
    ASSERT_EQ(png->w, screen->w);
    ASSERT_EQ(png->h, screen->h);
    for (int y = 0; y < screen->h; y++) {
        for (int x = 0; x < screen->w; x++) {
            // The colours behind the pixels are compared, not the pixel numbers, so a file with
            // its palette in another order would still pass.
            const RGB& want = colors[getpixel(screen, x, y)];
            const RGB& got = pal[getpixel(png, x, y)];
            ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b) << "pixel " << x << "," << y;
        }
    }
    destroy_bitmap(png);
}

}  // namespace
