// Machines as plain values: two in one process run side by side without
// touching each other, and one machine's state taken into a fresh value
// (through the state in memory, or by copying the value) goes on exactly as
// the machine it came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fnv.h"
#include "cpu.h"
#include "host.h"
#include "state.h"
#include "state_compare.h"
#include "test_machine.h"

namespace {

// A machine of its own on the build's BIOS and the ROM folder's cartridge
// `name`, at power-on, with a host that takes every frame and nothing else.
// Held: a console key held from the start (IK_NONE: none).
std::unique_ptr<Machine> machine_on(const std::string& name, InputKey held = IK_NONE) {
    auto m = std::make_unique<Machine>();
    const std::vector<uint8_t> bios = read_file(rom_path("zorvicrom.bin"));
    const std::vector<uint8_t> cart = read_file(rom_path(name));
    EXPECT_EQ(bios.size(), 1024u);
    EXPECT_FALSE(cart.empty()) << name;
    load_bios(*m, bios.data(), bios.size());
    EXPECT_EQ(load_cart(*m, cart.data(), cart.size()), LoadResult::Ok) << name;
    m->host.frame_start = [](void*, const Machine&) { return true; };
    power_on(*m);
    if (held != IK_NONE) m->input.down[held] = 1;
    return m;
}

uint64_t picture_hash(const Machine& m) {
    Fnv f;
    f.bytes(m.vdc.vscreen, FB_SIZE);
    return f.h;
}

// One frame, and the picture it left.
uint64_t next_frame(Machine& m) {
    EXPECT_FALSE(run_frames(m, 1)) << "the machine stopped itself";
    return picture_hash(m);
}

constexpr int FRAMES = 60;

std::vector<uint64_t> alone(const std::string& name, InputKey held) {
    const auto m = machine_on(name, held);
    std::vector<uint64_t> hashes;
    for (int i = 0; i < FRAMES; i++) hashes.push_back(next_frame(*m));
    return hashes;
}

size_t distinct(const std::vector<uint64_t>& v) {
    std::vector<uint64_t> s = v;
    std::sort(s.begin(), s.end());
    return static_cast<size_t>(std::unique(s.begin(), s.end()) - s.begin());
}

TEST(TwoMachines, TwoCartridgesInterleavedFrameByFrameGiveTheirOwnFrames) {
    const std::vector<uint64_t> demo = alone("demo.bin", IK_RIGHT);
    const std::vector<uint64_t> bench = alone("bench_frames.bin", IK_NONE);
    // The runs show something that moves, and not the same thing: a
    // machine that drew the other's frames, or none, cannot pass.
    ASSERT_GT(distinct(demo), 5u);
    ASSERT_GT(distinct(bench), 5u);
    ASSERT_NE(demo, bench);

    const auto a = machine_on("demo.bin", IK_RIGHT);
    const auto b = machine_on("bench_frames.bin");
    for (int i = 0; i < FRAMES; i++) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        ASSERT_EQ(next_frame(*a), demo[i]);
        ASSERT_EQ(next_frame(*b), bench[i]);
    }
}

// The two machines, frame by frame: the same state and the same picture.
void expect_same_from_here(Machine& a, Machine& b, int frames) {
    for (int i = 0; i < frames; i++) {
        SCOPED_TRACE("frame " + std::to_string(i + 1) + " after the copy");
        ASSERT_EQ(state_differences(state_bytes(a), state_bytes(b)), "");
        ASSERT_EQ(next_frame(a), next_frame(b));
    }
    EXPECT_EQ(state_differences(state_bytes(a), state_bytes(b)), "");
}

TEST(TwoMachines, AStateCopiedIntoAFreshValueGoesOnAsTheOriginal) {
    // Mid-game, half-way down a frame's picture, with the face walking.
    const auto original = machine_on("demo.bin", IK_RIGHT);
    for (int i = 0; i < 30; i++) next_frame(*original);
    while (original->bus.master_clk < 2500) exec(*original);

    {
        SCOPED_TRACE("through the state in memory");
        // The images are the front end's to load; the state holds the rest.
        const auto fresh = machine_on("demo.bin", IK_RIGHT);
        std::vector<uint8_t> buf(state_size(*original));
        ASSERT_EQ(save_state(*original, buf.data(), buf.size()), buf.size());
        const StateLoad r = load_state(*fresh, buf.data(), buf.size());
        ASSERT_TRUE(r.ok) << r.why;
        expect_same_from_here(*original, *fresh, 40);
    }
    {
        SCOPED_TRACE("by copying the value");
        const auto copy = std::make_unique<Machine>(*original);
        EXPECT_EQ(copy->rom.rom, copy->rom.image(original->rom.selected())) << "the copy runs on its own images";
        expect_same_from_here(*original, *copy, 40);
    }
}

}  // namespace
