// retro_run allocates nothing: a frame of the busy cartridge, with input on
// both joypads and the keyboard and the sound handed over, counted by the
// benchmark's allocator (bench/alloc_count.cpp).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "alloc_count.h"
#include "frontend.h"

TEST(CoreAllocations, RetroRunAllocatesNothing) {
    ASSERT_TRUE(alloc_counting());
    Frontend f;
    std::string error;
    ASSERT_TRUE(f.open(ZORVIC_CORE, error)) << error;
    for (const char* name : {"bench_frames.bin", "demo.bin", "tests/sound.bin"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(ZORVIC_ROMS) + "/" + name, std::ios::binary);
        const std::vector<uint8_t> cart((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(f.load(cart, name));
        f.samples.clear();
        f.samples.reserve(400 * 700);
        f.keys.reserve(4);
        f.run();  // the frontend's own picture copy is made here
        const long before = alloc_count();
        for (int k = 0; k < 300; k++) {
            f.pads[0] = static_cast<uint16_t>(k & 0x1FF);
            f.pads[1] = static_cast<uint16_t>((k * 7) & 0x1FF);
            f.run();
        }
        EXPECT_EQ(alloc_count() - before, 0);
        // A sanity check of the counter itself.
        const long at = alloc_count();
        std::vector<int>* v = new std::vector<int>(3);
        EXPECT_GT(alloc_count(), at);
        delete v;
    }
    f.close();
}
