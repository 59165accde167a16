// WAV files of the sound output. The header is read back here field by
// field, so that a wrong size or format shows whatever library wrote it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_machine.h"
#include "wav_writer.h"

namespace {

// Gives each test a fresh folder, so that file_count sees just what that test made, and drops the
// writer's open file afterwards: the wav_ functions take no handle and work on one current file.
class WavWriterTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and
        // not a string constant.
        char pattern[] = "/tmp/zorvic-wav.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT can leave its file open; it is dropped before the
        // folder goes.
        wav_abandon();
        std::system(("rm -rf " + dir).c_str());
    }
    // Counts the lines ls prints, with -A so that a hidden partial file beside the target would
    // count too. When popen fails the count is 0.
    int file_count() const {
        int n = 0;
        FILE* p = popen(("ls -A " + dir).c_str(), "r");
        char line[512];
        while (p && std::fgets(line, sizeof line, p)) n++;
        if (p) pclose(p);
        return n;
    }
    std::string dir;
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened before its shift: as a plain int, a byte of 0x80 or more moved up by
    // 24 would not fit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

struct Wav {
    bool ok = false;
    uint32_t riff_size = 0;
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    std::vector<uint8_t> data;
    uint32_t data_size = 0;
};

// RIFF chunks in order: "fmt " and "data" are the ones that matter.
Wav parse(const std::vector<uint8_t>& b) {
    Wav w;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return w;
    w.riff_size = le32(b, 4);
    size_t at = 12;
    bool fmt = false;
    while (at + 8 <= b.size()) {
        const uint32_t size = le32(b, at + 4);
        if (!std::memcmp(b.data() + at, "fmt ", 4) && at + 24 <= b.size()) {
            w.format = le16(b, at + 8);
            w.channels = le16(b, at + 10);
            w.rate = le32(b, at + 12);
            w.bits = le16(b, at + 22);
            fmt = true;
        }
        if (!std::memcmp(b.data() + at, "data", 4)) {
            w.data_size = size;
            if (at + 8 + size > b.size()) return w;
            w.data.assign(b.begin() + at + 8, b.begin() + at + 8 + size);
            // The data chunk counts only when a fmt chunk came before it; a data size past the end
            // of the file has already returned with ok still false.
            w.ok = fmt;
            return w;
        }
        // A chunk of odd size is followed by a pad byte that its size leaves out: size 7 moves on
        // by 8 + 7 + 1 = 16.
        at += 8 + size + (size & 1);
    }
    return w;
}

TEST_F(WavWriterTest, SamplesAndSizesAreRightAfterClose) {
    // Two writes of uneven length: an odd data size needs its pad byte and
    // the sizes must count every sample once.
    std::vector<uint8_t> first(1152), second(7);
    // Runs through 0, 16, ... 240 and starts again after 16 samples, so values on both sides of
    // 128 are written and a signed conversion would show.
    for (size_t i = 0; i < first.size(); i++) first[i] = static_cast<uint8_t>(i * 16);
    for (size_t i = 0; i < second.size(); i++) second[i] = static_cast<uint8_t>(255 - i);
    const std::string path = dir + "/out.wav";
    std::string error;
    ASSERT_TRUE(wav_open(path, error)) << error;
    wav_write(first.data(), static_cast<int>(first.size()));
    wav_write(second.data(), static_cast<int>(second.size()));
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0) << "the target appears only when complete";
    ASSERT_TRUE(wav_close(error)) << error;

    const std::vector<uint8_t> bytes = read_file(path);
    const Wav w = parse(bytes);
    ASSERT_TRUE(w.ok);
    // The RIFF size leaves out its own 8-byte header but counts the pad byte after the 1152 + 7 =
    // 1159 data bytes.
    EXPECT_EQ(w.riff_size, bytes.size() - 8);
    EXPECT_EQ(w.format, 1) << "PCM";
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 20000u);
    EXPECT_EQ(w.bits, 8);
    std::vector<uint8_t> want = first;
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(w.data_size, want.size());
    EXPECT_EQ(w.data, want) << "8-bit samples are stored unsigned, as rendered";
    EXPECT_EQ(file_count(), 1);
}

TEST_F(WavWriterTest, EmptyRunGivesAValidEmptyFileAndCloseTwiceDoesNothing) {
    const std::string path = dir + "/empty.wav";
    std::string error;
    ASSERT_TRUE(wav_open(path, error)) << error;
    ASSERT_TRUE(wav_close(error)) << error;
    EXPECT_FALSE(wav_is_open());
    const std::vector<uint8_t> before = read_file(path);
    EXPECT_TRUE(wav_close(error)) << "a second end path finds nothing to do";
    const Wav w = parse(read_file(path));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.data_size, 0u);
    EXPECT_EQ(read_file(path), before);
}

TEST_F(WavWriterTest, FailuresLeaveNoFile) {
    std::string error;
    EXPECT_FALSE(wav_open(dir + "/none/out.wav", error));
    EXPECT_NE(error.find(dir + "/none/out.wav"), std::string::npos) << error;
    EXPECT_FALSE(wav_is_open());

    // A run that never starts drops its file.
    ASSERT_TRUE(wav_open(dir + "/dropped.wav", error)) << error;
    const uint8_t s[4] = {1, 2, 3, 4};
    wav_write(s, 4);
    wav_abandon();
    EXPECT_FALSE(wav_is_open());
    EXPECT_EQ(file_count(), 0);
}

// A full disk mid-run, or at the header's sizes: the old file is kept and
// the reason is the system's.
TEST_F(WavWriterTest, AWriteCutShortKeepsTheOldFile) {
    const std::string path = dir + "/out.wav";
    std::string error;
    ASSERT_TRUE(wav_open(path, error)) << error;
    const std::vector<uint8_t> samples(3000, 0x80);
    wav_write(samples.data(), 100);
    ASSERT_TRUE(wav_close(error)) << error;
    const std::vector<uint8_t> old = read_file(path);
    ASSERT_FALSE(old.empty());
    for (const long limit : {1000L, 44L}) {
        SCOPED_TRACE(limit);
        ASSERT_TRUE(wav_open(path, error)) << error;
        {
            FileSizeLimit full(limit);
            wav_write(samples.data(), static_cast<int>(samples.size()));
            EXPECT_FALSE(wav_close(error));
        }
        EXPECT_EQ(error, "cannot write " + path + ": File too large");
        EXPECT_EQ(read_file(path), old);
        EXPECT_EQ(file_count(), 1);
    }
}

// A target that is a link to a file: the link is replaced by the new file,
// and the file it pointed to is not written.
TEST_F(WavWriterTest, ALinkedTargetIsReplacedNotWrittenThrough) {
    const std::string victim = dir + "/victim", path = dir + "/out.wav";
    ASSERT_TRUE(write_text_file(victim, "mine"));
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    std::string error;
    ASSERT_TRUE(wav_open(path, error)) << error;
    ASSERT_TRUE(wav_close(error)) << error;
    EXPECT_EQ(text_of(victim), "mine");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(parse(read_file(path)).ok);
}

}  // namespace
