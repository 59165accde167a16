// PNG files of 8-bit pictures, read back with libpng on its own, and the
// whole-or-nothing rule of output files.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_machine.h"
#include "out_file.h"
#include "png_writer.h"

namespace {

// A folder of its own per test, removed afterwards.
class PngWriterTest : public ::testing::Test {
   protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorvic-png.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        for (RGB& c : palette) c = RGB{0, 0, 0, 0};
    }
    void TearDown() override {
        if (picture) destroy_bitmap(picture);
        std::system(("rm -rf " + dir).c_str());
    }

    // Everything in the folder, so that a left-over temporary file shows.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        FILE* p = popen(("ls -A " + dir).c_str(), "r");
        char line[512];
        while (p && std::fgets(line, sizeof line, p)) out.emplace_back(line);
        if (p) pclose(p);
        return out;
    }

    std::string dir;
    PALETTE palette;
    BITMAP* picture = nullptr;
};

struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes per pixel, row by row
};

Decoded decode(const std::string& path) {
    Decoded d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return d;
    image.format = PNG_FORMAT_RGB;
    d.width = static_cast<int>(image.width);
    d.height = static_cast<int>(image.height);
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    d.ok = png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr) != 0;
    return d;
}

std::vector<uint8_t> bytes_of(const std::string& path) { return read_file(path); }

// 6-bit components and the 8-bit values a true-colour window shows for them.
struct Widen {
    uint8_t six, eight;
};
constexpr Widen WIDEN[] = {{0, 0}, {1, 4}, {15, 60}, {16, 65}, {32, 130}, {48, 195}, {62, 251}, {63, 255}};

TEST_F(PngWriterTest, PixelsAndWidenedPaletteReadBackExactly) {
    // 5 x 3, so that a swapped width and height or a row stride shows.
    picture = create_bitmap_ex(8, 5, 3);
    ASSERT_NE(picture, nullptr);
    constexpr int N = sizeof WIDEN / sizeof WIDEN[0];
    for (int i = 0; i < N; i++) palette[i + 1] = RGB{WIDEN[i].six, WIDEN[(i + 3) % N].six, WIDEN[(i + 5) % N].six, 0};
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) putpixel(picture, x, y, (y * 5 + x) % (N + 1));

    const std::string path = dir + "/out.png";
    std::string error;
    ASSERT_TRUE(write_png(path.c_str(), picture, palette, error)) << error;
    const Decoded d = decode(path);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.width, 5);
    ASSERT_EQ(d.height, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            const int index = (y * 5 + x) % (N + 1);
            const uint8_t want_r = index ? WIDEN[index - 1].eight : 0;
            const uint8_t want_g = index ? WIDEN[(index - 1 + 3) % N].eight : 0;
            const uint8_t want_b = index ? WIDEN[(index - 1 + 5) % N].eight : 0;
            const uint8_t* px = &d.rgb[(y * 5 + x) * 3];
            EXPECT_EQ(px[0], want_r);
            EXPECT_EQ(px[1], want_g);
            EXPECT_EQ(px[2], want_b);
        }
    EXPECT_EQ(files().size(), 1u) << "only the PNG itself is left";
}

TEST_F(PngWriterTest, SamePictureGivesSameBytesAndReplacesTheOldFile) {
    picture = create_bitmap_ex(8, 16, 8);
    ASSERT_NE(picture, nullptr);
    clear_to_color(picture, 2);
    palette[2] = RGB{10, 20, 30, 0};
    const std::string a = dir + "/a.png", b = dir + "/b.png";
    {
        FILE* old = std::fopen(b.c_str(), "w");
        ASSERT_NE(old, nullptr);
        std::fputs("an older file in the way", old);
        std::fclose(old);
    }
    std::string error;
    ASSERT_TRUE(write_png(a.c_str(), picture, palette, error)) << error;
    ASSERT_TRUE(write_png(b.c_str(), picture, palette, error)) << error;
    EXPECT_FALSE(bytes_of(a).empty());
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    EXPECT_EQ(files().size(), 2u);
}

TEST_F(PngWriterTest, FailureSaysWhyAndLeavesNothing) {
    picture = create_bitmap_ex(8, 4, 4);
    ASSERT_NE(picture, nullptr);
    BITMAP* deep = create_bitmap_ex(32, 4, 4);
    ASSERT_NE(deep, nullptr);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    struct Case {
        const char* why;
        std::string path;
        BITMAP* bmp;
        const char* says;
    };
    const Case cases[] = {
        {"missing folder", dir + "/none/out.png", picture, "No such file or directory"},
        {"target is a folder", dir + "/sub", picture, "sub"},
        {"not an 8-bit picture", dir + "/deep.png", deep, "8-bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string error;
        EXPECT_FALSE(write_png(c.path.c_str(), c.bmp, palette, error));
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    destroy_bitmap(deep);
    struct stat st;
    ASSERT_EQ(stat((dir + "/sub").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the folder in the way is untouched";
    EXPECT_EQ(files().size(), 1u) << "no temporary file is left";
}

TEST_F(PngWriterTest, WritableCheckLeavesNothingBehind) {
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    struct Case {
        const char* why;
        std::string path;
        bool ok;
    };
    const Case cases[] = {
        {"new file in a folder that exists", dir + "/new.png", true},
        {"missing folder", dir + "/none/out.png", false},
        {"a folder", dir + "/sub", false},
        {"empty name", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string error;
        EXPECT_EQ(check_writable(c.path, error), c.ok) << error;
        EXPECT_EQ(error.empty(), c.ok) << error;
    }
    EXPECT_EQ(files().size(), 1u) << "only the folder made above";
}

}  // namespace
