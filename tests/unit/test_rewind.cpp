// Going back through the rewind ring gives the machine and its picture
// exactly as they were at that frame start, whatever the host did within the
// frames: input changed between polls in the middle of a frame, sound
// buffers given for some vertical blanks and not others, frames not taken
// (so their collisions stay), a state loaded at a frame start and the
// machine changed in the middle of a frame from outside its run.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cpu.h"
#include "fnv.h"
#include "host.h"
#include "hooks.h"
#include "rewind.h"
#include "state.h"
#include "test_machine.h"

namespace {

// The host: a key pattern that moves on every `every` polls, so the input
// changes in the middle of frames; a sound buffer for every second one
// asked; every fifth frame not taken.
struct TestHost {
    uint32_t every = 1;
    uint32_t polls = 0, asks = 0, frames = 0;
    uint8_t sound[SOUND_BUFFER_SAMPLES];
};
TestHost host_state;

void test_poll(void*, Input& in) {
    // One key down at a time, another at each poll (some polls none), and
    // the joystick's directions and button counting.
    const uint32_t p = ++host_state.polls / host_state.every;
    for (uint8_t& d : in.down) d = 0;
    const uint32_t k = (p * 7) % (IK_ESC + 4);
    if (k < IK_ESC) in.down[k] = 1;
    in.joystick = static_cast<uint8_t>(0xFF ^ (p & 0x1F));
    in.stick1_mode = 3;
}

uint8_t* test_sound_buffer(void*) { return (host_state.asks++ % 2) ? host_state.sound : nullptr; }

bool test_frame_start(void*, const Machine&) { return ++host_state.frames % 5 != 0; }

// The machine's state with its picture and collisions, hashed.
uint64_t machine_hash() {
    std::vector<uint8_t> bytes(state_size(machine));
    save_state(machine, bytes.data(), bytes.size());
    Fnv f;
    f.bytes(bytes.data(), bytes.size());
    return f.h;
}

// A state taken at frame 15, loaded back at frame 40 as F3 would.
std::vector<uint8_t> saved;
std::vector<uint64_t> hash_at;  // by history frame

void on_frame() {
    const int32_t next = rewind_history_frame() + 1;
    if (next == 15) {
        saved.assign(state_size(machine), 0);
        save_state(machine, saved.data(), saved.size());
    }
    if (next == 40) {
        ASSERT_TRUE(load_state(machine, saved.data(), saved.size()).ok);
        rewind_machine_changed();
    }
    rewind_frame_start(false);
    const int32_t h = rewind_history_frame();
    if (static_cast<size_t>(h) >= hash_at.size()) hash_at.resize(h + 1);
    hash_at[h] = machine_hash();
}

// Frames until the history reaches `frame` (the load at frame 40 takes the
// machine's own frame count back).
void run_to(int32_t frame) {
    while (rewind_history_frame() < frame) run_frames(machine, 1);
}

TEST(Rewind, BackGivesEachFrameStartAsItWas) {
    // The line cartridge reads the keys some 700 times a frame: a change
    // every 61 polls is about a dozen a frame; one at every poll is more
    // than a frame's log holds, and those frames keep their own pictures.
    const struct {
        const char* cart;
        uint32_t every;
        bool by_clock;
    } cases[] = {{"tests/midframe.bin", 61, false}, {"tests/midframe.bin", 61, true}, {"tests/midframe.bin", 1, false},
                 {"tests/input.bin", 3, false},     {"demo.bin", 5, false},          {"tests/sound.bin", 7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cart) + ", a change every " + std::to_string(c.every) + " polls" +
                     (c.by_clock ? ", sound by the clock" : ", sound by the stream"));
        load_cartridge(c.cart);
        host_state = TestHost{};
        host_state.every = c.every;
        hash_at.clear();
        Host h;
        h.poll_input = test_poll;
        h.sound_buffer = test_sound_buffer;
        h.sound_by_clock = c.by_clock;
        h.frame_start = test_frame_start;
        machine.host = h;
        std::string error;
        ASSERT_TRUE(rewind_check(std::string("2"), false, error)) << error;
        rewind_start();
        hash_at.assign(1, machine_hash());
        hooks_add_frame(on_frame);
        run_to(70);
        // In the middle of frame 70, from outside the run, as the debugger
        // would: a register and the picture changed.
        for (int i = 0; i < 300; i++) exec(machine);
        machine.cpu.intRAM[0x31] ^= 0x5A;
        machine.vdc.vscreen[FB_SIZE - 1] ^= 1;
        rewind_machine_changed();
        run_to(100);
        hooks_remove_frame(on_frame);

        // Back one frame at a time, to power-on: every frame start and
        // picture as it was when the frame started.
        const int32_t newest = rewind_history_frame();
        ASSERT_EQ(newest, 100);
        for (int32_t want = newest - 1; want >= 0; want--) {
            ASSERT_EQ(rewind_back(1), 1) << "at frame " << want + 1;
            ASSERT_EQ(rewind_history_frame(), want);
            ASSERT_EQ(machine_hash(), hash_at[want]) << "frame " << want;
        }
        EXPECT_EQ(rewind_back(1), 0);
        // And in one long step from the newest again.
        rewind_start();
        hash_at.assign(1, machine_hash());
        host_state.polls = host_state.asks = host_state.frames = 0;
        hooks_add_frame(on_frame);
        run_to(90);
        hooks_remove_frame(on_frame);
        ASSERT_EQ(rewind_back(50), 50);
        EXPECT_EQ(machine_hash(), hash_at[40]);
        ASSERT_TRUE(rewind_check(std::string("0"), false, error));
        rewind_start();
    }
}

}  // namespace
