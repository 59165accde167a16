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
        // mkdtemp writes the real folder name over the six X characters, so the pattern has to be
        // a writable array and not a string literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Entries that a test does not set stay black; the pixel test counts on this for index 0.
        for (RGB& c : palette) c = RGB{0, 0, 0, 0};
    }
    void TearDown() override {
        if (picture) destroy_bitmap(picture);
        std::system(("rm -rf " + dir).c_str());
    }

    // Everything in the folder, so that a left-over temporary file shows.
    std::vector<std::string> files() const {
        // The result has one string per entry, each with its newline still on. ls -A lists dot
        // files but not "." and "..", and sorts the names, so two lists of an unchanged folder
        // compare equal.
        std::vector<std::string> out;
        FILE* p = popen(("ls -A " + dir).c_str(), "r");
        char line[512];
        while (p && std::fgets(line, sizeof line, p)) out.emplace_back(line);
        if (p) pclose(p);
        return out;
    }

    std::string dir;
    PALETTE palette;
    // A test assigns its bitmap here and TearDown destroys it, even when an ASSERT leaves the test
    // early. It stays null in tests that need no picture.
    BITMAP* picture = nullptr;
};

// ok stays false unless both libpng steps succeed, so the other fields mean something only after
// it has been checked.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes per pixel, row by row
};

// Reads in libpng's two steps: the first takes the header, the second the pixels. The format set
// between them makes libpng turn palette indices into RGB, so the tests compare colours and not
// indices.
Decoded decode(const std::string& path) {
    Decoded d;
    png_image image{};
    // libpng refuses an image structure whose version is not filled in.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return d;
    // This must come before PNG_IMAGE_SIZE, which works out the buffer from the format: 5 x 3 in
    // RGB gives 45 bytes.
    image.format = PNG_FORMAT_RGB;
    d.width = static_cast<int>(image.width);
    d.height = static_cast<int>(image.height);
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding, so pixel x,y starts at byte (y * width + x) *
    // 3.
    d.ok = png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr) != 0;
    return d;
}

std::vector<uint8_t> bytes_of(const std::string& path) { return read_file(path); }

// 6-bit components and the 8-bit values a true-colour window shows for them.
struct Widen {
    uint8_t six, eight;
};
// The pairs follow six * 4 + six / 16: 15 gives 60 + 0, 16 gives 64 + 1 = 65, and 63 gives 252 + 3
// = 255. A plain shift by two would already fail at 16.
constexpr Widen WIDEN[] = {{0, 0}, {1, 4}, {15, 60}, {16, 65}, {32, 130}, {48, 195}, {62, 251}, {63, 255}};

TEST_F(PngWriterTest, PixelsAndWidenedPaletteReadBackExactly) {
    // 5 x 3, so that a swapped width and height or a row stride shows.
    picture = create_bitmap_ex(8, 5, 3);
    ASSERT_NE(picture, nullptr);
    constexpr int N = sizeof WIDEN / sizeof WIDEN[0];
    // Green and blue are taken 3 and 5 places further on, so the channels of an entry differ and a
    // swap shows. Entry 1 gets 0, 16, 48, which must read back as 0, 65, 195.
    for (int i = 0; i < N; i++) palette[i + 1] = RGB{WIDEN[i].six, WIDEN[(i + 3) % N].six, WIDEN[(i + 5) % N].six, 0};
    // The 15 pixels run through indices 0 to 8 and then 0 to 5, so black and each table entry
    // appear at least once.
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
            // The same index formula as in the drawing loop. Pixel 0,1 has index 5, table place 4:
            // red 32 becomes 130, green from place 7 is 255, and blue from place (4 + 5) % 8 = 1
            // is 4.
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
        // Puts a file at b beforehand, so that the second write has to replace something while the
        // first creates its file.
        FILE* old = std::fopen(b.c_str(), "w");
        ASSERT_NE(old, nullptr);
        std::fputs("an older file in the way", old);
        std::fclose(old);
    }
    std::string error;
    ASSERT_TRUE(write_png(a.c_str(), picture, palette, error)) << error;
    ASSERT_TRUE(write_png(b.c_str(), picture, palette, error)) << error;
    // Without this check, two empty results would compare equal below and pass.
    EXPECT_FALSE(bytes_of(a).empty());
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    EXPECT_EQ(files().size(), 2u);
}

TEST_F(PngWriterTest, FailureSaysWhyAndLeavesNothing) {
    picture = create_bitmap_ex(8, 4, 4);
    ASSERT_NE(picture, nullptr);
    // The fixture destroys only its own picture, so this second bitmap is destroyed by hand after
    // the loop.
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
        // The loop uses EXPECT, not ASSERT: a failed case must not return from the test before the
        // remaining cases and destroy_bitmap have run.
        EXPECT_FALSE(write_png(c.path.c_str(), c.bmp, palette, error));
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    destroy_bitmap(deep);
    struct stat st;
    ASSERT_EQ(stat((dir + "/sub").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the folder in the way is untouched";
    // The one entry is the folder "sub" made above.
    EXPECT_EQ(files().size(), 1u) << "no temporary file is left";
}

TEST_F(PngWriterTest, WritableCheckLeavesNothingBehind) {
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", (dir + "/to-device").c_str()), 0);
    // A relative link target is resolved from the link's own folder, so this one leads to the FIFO
    // made above, whatever the current directory is.
    ASSERT_EQ(symlink("fifo", (dir + "/to-fifo").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere.png", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir + "/to-folder").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/fd/1", (dir + "/to-stdout").c_str()), 0);
    ASSERT_TRUE(write_text_file(dir + "/file", ""));
    ASSERT_EQ(symlink("file", (dir + "/to-file").c_str()), 0);
    struct Case {
        const char* why;
        std::string path;
        std::string error;  // empty: writable
    };
    const Case cases[] = {
        {"new file in a folder that exists", dir + "/new.png", ""},
        {"a regular file", dir + "/file", ""},
        {"a link to a regular file (the link is replaced)", dir + "/to-file", ""},
        {"a dangling link (the link is replaced)", dir + "/dangling", ""},
        {"missing folder", dir + "/none/out.png", "cannot write " + dir + "/none/out.png: No such file or directory"},
        {"a parent that is a file", dir + "/file/out.png", "cannot write " + dir + "/file/out.png: Not a directory"},
        {"a folder", dir + "/sub", "cannot write " + dir + "/sub: it is a folder"},
        {"a link to a folder", dir + "/to-folder", "cannot write " + dir + "/to-folder: it is a folder"},
        {"a device", "/dev/null", "cannot write /dev/null: not a regular file"},
        {"a FIFO", dir + "/fifo", "cannot write " + dir + "/fifo: not a regular file"},
        {"a link to a device", dir + "/to-device", "cannot write " + dir + "/to-device: not a regular file"},
        {"a link to a FIFO", dir + "/to-fifo", "cannot write " + dir + "/to-fifo: not a regular file"},
        // Standard output is a regular file here (the test's log, say):
        // the link stands for the descriptor all the same.
        {"a link to an open descriptor", dir + "/to-stdout", "cannot write " + dir + "/to-stdout: not a regular file"},
        {"an open descriptor", "/proc/self/fd/1", "cannot write /proc/self/fd/1: not a regular file"},
        {"empty name", "", "no file name given"},
    };
    // Taken after the set-up, so that it holds the links, the FIFO and the folder, and a
    // difference later can only come from the checks.
    const std::vector<std::string> before = files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string error;
        // One string gives both expectations: an empty one means the call returns true and also
        // leaves error empty.
        EXPECT_EQ(check_writable(c.path, error), c.error.empty()) << error;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(files(), before) << "checking writes nothing";
}

// What stands at the temporary name is never followed nor replaced: the
// write fails with the name, and the target and the link's file are kept.
TEST_F(PngWriterTest, SomethingAtTheTemporaryNameFailsTheWrite) {
    picture = create_bitmap_ex(8, 4, 4);
    ASSERT_NE(picture, nullptr);
    // temp_name gives the name the writer will use for this target, which lets the test occupy it
    // beforehand. Had the writer opened through the link, "mine" in the victim would be lost.
    const std::string target = dir + "/out.png", victim = dir + "/victim", temp = temp_name(target);
    ASSERT_TRUE(write_text_file(target, "old"));
    ASSERT_TRUE(write_text_file(victim, "mine"));
    ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
    std::string error;
    EXPECT_FALSE(write_png(target.c_str(), picture, palette, error));
    EXPECT_EQ(error, "cannot write " + target + ": " + temp + " is in the way (something else already has that name)");
    EXPECT_EQ(text_of(target), "old");
    EXPECT_EQ(text_of(victim), "mine");
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report on the victim.
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted link is left as it was";
}

// A disk that fills up before the last byte: the old file stays whole.
TEST_F(PngWriterTest, AWriteCutShortKeepsTheOldFile) {
    picture = create_bitmap_ex(8, 64, 64);
    ASSERT_NE(picture, nullptr);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) putpixel(picture, x, y, (x * 7 + y * 13) & 0xff);  // little to compress
    const std::string target = dir + "/out.png";
    std::string error;
    ASSERT_TRUE(write_png(target.c_str(), picture, palette, error)) << error;
    const std::vector<uint8_t> old = bytes_of(target);
    // The old file must be well above the 100 bytes allowed below, or the second write might fit
    // and not fail at all.
    ASSERT_GT(old.size(), 200u);
    // Pixel 0,0 was 0 until now. The changed picture makes a finished second write differ from the
    // old bytes, so the comparison can tell the two apart.
    putpixel(picture, 0, 0, 1);
    {
        // The block ends the limit object's life before the results are read and the folder is
        // listed.
        FileSizeLimit full(100);
        EXPECT_FALSE(write_png(target.c_str(), picture, palette, error));
    }
    EXPECT_EQ(error, "cannot write " + target + ": File too large");
    EXPECT_EQ(bytes_of(target), old);
    EXPECT_EQ(files().size(), 1u) << "no temporary file is left";
}

// A target that stops being a regular file while the data is written (a
// FIFO made in its place) is not replaced at the end.
TEST_F(PngWriterTest, ATargetThatBecameAFifoIsKept) {
    const std::string target = dir + "/out.bin";
    // Works on OutFile directly, since write_png leaves no point between the writing and the
    // commit at which the target could be changed.
    OutFile out;
    std::string error;
    ASSERT_TRUE(out.open(target, error)) << error;
    EXPECT_TRUE(out.write("data", 4));
    // mkfifo fails if the name exists, so its success also shows that the data written so far is
    // not under the target's name.
    ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
    EXPECT_FALSE(out.commit(error));
    EXPECT_EQ(error, "cannot write " + target + ": not a regular file");
    struct stat st;
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // out is still alive here, so the temporary file has to be gone by the end of the failed
    // commit, not just when the object is destroyed.
    EXPECT_EQ(files().size(), 1u) << "only the FIFO";
}

// commit_new never replaces a name that exists, and tries the next one
// with the same data.
TEST_F(PngWriterTest, ANewNameIsNeverTakenFromAnother) {
    const std::string first = dir + "/a", second = dir + "/b";
    ASSERT_TRUE(write_text_file(first, "other run"));
    OutFile out;
    std::string error;
    // Opening for a name that already exists succeeds; the clash is only reported at commit_new.
    ASSERT_TRUE(out.open(first, error)) << error;
    EXPECT_TRUE(out.write("mine", 4));
    bool taken = false;
    // taken starts false and must be set by this call. It tells a name already in use from other
    // failures, after which out still holds its data for another attempt.
    EXPECT_FALSE(out.commit_new(first, taken, error));
    EXPECT_TRUE(taken);
    EXPECT_EQ(text_of(first), "other run");
    EXPECT_TRUE(out.commit_new(second, taken, error)) << error;
    // The flag was left true by the first attempt, so a successful commit_new has to clear it.
    EXPECT_FALSE(taken);
    EXPECT_EQ(text_of(second), "mine");
    EXPECT_EQ(files().size(), 2u) << "no temporary file is left";
}

}  // namespace
