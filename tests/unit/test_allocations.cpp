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
#include "rewind.h"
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

// A headless run of headless_settings started as the program starts one
// (the sound generator running for a -wav alone); false with what it said.
testing::AssertionResult start_headless() {
    bool checked = false, started = false;
    const std::string said = capture_stdout([&] {
        checked = headless_check();
        if (!checked || !headless_make_screen()) return;
        app_data.sound_en = headless_settings.wav ? 1 : 0;
        init_audio();
        rewind_start();
        app_data.debug_mode = 0;
        started = headless_start();
    });
    if (checked && started) return testing::AssertionSuccess();
    return testing::AssertionFailure() << said;
}

// Its end, and what it changed put back: no sound, no ring, no keys held.
bool finish_headless(BITMAP* memory_screen) {
    app_data.debug_mode = 1;
    const bool finished = headless_finish();
    app_data.sound_en = 0;
    init_audio();
    headless_settings = HeadlessSettings{};
    std::string error;
    rewind_check(std::nullopt, true, error);
    rewind_start();
    screen = memory_screen;  // the headless window stays the front end's
    release_host_keys();
    for (int k = 0; k < KEY_MAX; k++) timeline_keys[k] = 0;
    machine.key_done = 0;
    return finished;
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
    ASSERT_TRUE(start_headless());
    const long n = allocations_over_frames();
    const bool finished = finish_headless(memory_screen);
    EXPECT_EQ(n, 0) << "heap allocations over " << COUNTED_FRAMES << " headless frames";
    EXPECT_TRUE(finished);
    // The front end ran at every frame start, and the WAV holds the sound of
    // the frames (one buffer a frame) after its 44-byte header.
    EXPECT_EQ(headless_frames(), WARM_UP_FRAMES + COUNTED_FRAMES);
    std::ifstream wav(dir + "/out.wav", std::ios::binary | std::ios::ate);
    EXPECT_GE(static_cast<long>(wav.tellg()), 44L + (WARM_UP_FRAMES + COUNTED_FRAMES) * 100L);
    std::system(("rm -rf " + dir).c_str());
}

TEST_F(AllocationTest, RewindRingFullAllocatesNothing) {
    // A ring of one second, filled by the warm-up, then frames that keep a
    // state each and frames that F6 takes back, keys pressed among them.
    char pattern[] = "/tmp/zorvic-alloc.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    constexpr int FILL = REWIND_FRAMES_PER_SECOND + 10;
    std::ofstream(dir + "/keys.txt") << FILL + 5 << " press Right\n" << FILL + 30 << " press F6\n"
                                     << FILL + 60 << " release F6\n" << FILL + 70 << " release Right\n";
    load_cartridge("demo.bin");
    headless_settings = HeadlessSettings{};
    headless_settings.headless = true;
    headless_settings.rewind = "1";
    headless_settings.input = dir + "/keys.txt";
    BITMAP* const memory_screen = screen;
    ASSERT_TRUE(start_headless());
    exec_frames(machine, FILL);
    ASSERT_EQ(rewind_ring().count(), rewind_ring().depth()) << "the warm-up did not fill the ring";
    const long before = alloc_count();
    exec_frames(machine, COUNTED_FRAMES);
    const long n = alloc_count() - before;
    const int32_t history = rewind_history_frame(), presented = headless_frames();
    EXPECT_TRUE(finish_headless(memory_screen));
    EXPECT_EQ(n, 0) << "heap allocations over " << COUNTED_FRAMES << " frames with the ring full";
    // F6 was held for 30 of the frames: they went back instead of on.
    EXPECT_EQ(history, presented - 2 * 30);
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
