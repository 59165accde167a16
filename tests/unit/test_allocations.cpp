// No heap allocation while frames run: the run loop's block interpreter with
// both presentations, and a headless run with a timeline pressing keys, the
// sound written to a WAV file and the picture kept for a PNG. Every
// allocation of the process is counted (bench/alloc_count.*: the C
// library's malloc family replaced, or the sanitizer's allocation hook);
// the first frames of each run are left out, as set-up.
#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "alloc_count.h"
#include "audio_out.h"
#include "headless.h"
#include "machine.h"
#include "keys_test.h"
#include "test_machine.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

constexpr int WARM_UP_FRAMES = 3;
constexpr int COUNTED_FRAMES = 120;

// Allocations made by exec_frames(COUNTED_FRAMES) after the warm-up.
long allocations_over_frames() {
    exec_frames(machine, WARM_UP_FRAMES);
    const long before = alloc_count();
    exec_frames(machine, COUNTED_FRAMES);
    return alloc_count() - before;
}

class AllocationTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(alloc_counting()) << "this build counts no allocation";
        // The counter must see what the program's modules allocate.
        const long before = alloc_count();
        void* volatile probe = std::malloc(16);
        std::free(probe);
        int* volatile number = new int(7);
        delete number;
        ASSERT_EQ(alloc_count() - before, 2);
    }
};

TEST_F(AllocationTest, BlockInterpreterFramesAllocateNothing) {
    // The frames cartridge draws the whole picture every frame and the CPU
    // never rests; the demo moves its face while a key is held.
    const struct {
        const char* cart;
        int scanlines;
        int held;
    } cases[] = {{"bench_frames.bin", 0, 0}, {"bench_frames.bin", 1, 0}, {"demo.bin", 0, KEY_RIGHT}};
    BITMAP* const memory_screen = screen;
    BITMAP* const window = create_bitmap_ex(8, 320, 200);
    ASSERT_NE(window, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cart) + (c.scanlines ? ", scanlines" : ", normal presentation"));
        load_cartridge(c.cart);
        app_data.scanlines = c.scanlines;
        screen = c.scanlines ? memory_screen : window;  // the window of each presentation
        app_data.debug_mode = 0;  // frames are presented
        if (c.held) key[c.held] = 1;
        const long n = allocations_over_frames();
        if (c.held) key[c.held] = 0;
        app_data.debug_mode = 1;
        EXPECT_EQ(n, 0) << "heap allocations over " << COUNTED_FRAMES << " frames";
    }
    screen = memory_screen;
    destroy_bitmap(window);
    app_data.scanlines = 0;
}

TEST_F(AllocationTest, HeadlessRunFramesAllocateNothing) {
    char pattern[] = "/tmp/zorvic-alloc.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // Keys pressed and released through the counted frames; the end of the
    // run after them.
    std::ofstream(dir + "/keys.txt") << "5 press Right\n20 release Right\n30 press RShift\n31 press Left\n"
                                        "60 release RShift\n90 release Left\n100 press Space\n110 release Space\n";
    load_cartridge("demo.bin");
    headless_settings = HeadlessSettings{};
    headless_settings.headless = true;
    headless_settings.frames = std::to_string(WARM_UP_FRAMES + COUNTED_FRAMES + 10);
    headless_settings.input = dir + "/keys.txt";
    headless_settings.png = dir + "/out.png";
    headless_settings.wav = dir + "/out.wav";
    BITMAP* const memory_screen = screen;
    bool checked = false, started = false;
    const std::string said = capture_stdout([&] {
        checked = headless_check();
        if (!checked || !headless_make_screen()) return;
        app_data.sound_en = 1;  // no system driver: the generator runs for the WAV alone
        init_audio();
        app_data.debug_mode = 0;
        started = headless_start();
    });
    ASSERT_TRUE(checked && started) << said;
    const long n = allocations_over_frames();
    app_data.debug_mode = 1;
    const bool finished = headless_finish();
    app_data.sound_en = 0;
    init_audio();
    screen = memory_screen;  // the headless window stays the front end's
    headless_settings = HeadlessSettings{};
    release_host_keys();
    machine.key_done = 0;
    EXPECT_EQ(n, 0) << "heap allocations over " << COUNTED_FRAMES << " headless frames";
    EXPECT_TRUE(finished);
    // The front end ran at every frame start, and the WAV holds the sound of
    // the frames (one buffer a frame) after its 44-byte header.
    EXPECT_EQ(headless_frames(), WARM_UP_FRAMES + COUNTED_FRAMES);
    std::ifstream wav(dir + "/out.wav", std::ios::binary | std::ios::ate);
    EXPECT_GE(static_cast<long>(wav.tellg()), 44L + (WARM_UP_FRAMES + COUNTED_FRAMES) * 100L);
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
