// The machine's one hook and the dispatcher above it: frame starts, the run
// loop's instructions and bus writes reach the registered callbacks, and
// with nothing registered the machine's side of the hook is off.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cpu.h"
#include "hooks.h"
#include "test_machine.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

// What the callbacks saw; reset by the fixture.
struct Seen {
    int frames = 0;
    int stop_after_frames = 0;        // the frame callback sets key_done at this count
    std::vector<int32_t> frame_clk;   // master_clk at each frame start
    std::vector<uint8_t> frame_state; // frame phase at each frame start
    std::vector<uint8_t> frame_coltab;  // coltab[1] at each frame start
    std::vector<uint16_t> pcs;        // every pc the instruction callback saw
    uint16_t stop_pc = 0xFFFF;        // the instruction callback sets key_done here
    struct Write { uint8_t addr, value, ram_then; };
    std::vector<Write> writes;
    std::vector<int> order;           // which numbered callback ran, in order
};
Seen seen;

void count_frame() {
    seen.frames++;
    seen.frame_clk.push_back(machine.bus.master_clk);
    seen.frame_state.push_back(machine.bus.state);
    seen.frame_coltab.push_back(machine.vdc.coltab[1]);
    if (seen.frames == seen.stop_after_frames) machine.key_done = 1;
}

void stop_at_pc(uint16_t at) {
    seen.pcs.push_back(at);
    if (at == seen.stop_pc) machine.key_done = 1;
}

void record_write(uint8_t addr, uint8_t value) { seen.writes.push_back({addr, value, machine.bus.extRAM[addr]}); }

template <int N>
void numbered(uint16_t) {
    seen.order.push_back(N);
}

class HookTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        hooks_clear();
        seen = Seen{};
    }
    void TearDown() override {
        hooks_clear();
        app_data.debug_mode = 1;
    }
};

TEST_F(HookTest, FrameCallbackRunsOncePerFrameStartAfterThePresentation) {
    constexpr int FRAMES = 5;
    load_program({0x04, 0x00});  // JMP $000, forever
    app_data.debug_mode = 0;     // frames are presented (to the memory screen)
    machine.vdc.coltab[1] = 0xFF;            // the presentation clears it
    seen.stop_after_frames = FRAMES;
    ASSERT_TRUE(hooks_add_frame(count_frame));
    const int32_t first = machine.bus.frame;
    run_loop(machine);

    EXPECT_EQ(seen.frames, FRAMES);
    EXPECT_EQ(machine.bus.frame - first, FRAMES);
    for (int i = 0; i < FRAMES; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen.frame_state[i], 1) << "called in the new frame's display part";
        EXPECT_LE(seen.frame_clk[i], 2) << "only the surplus of the last instruction is on the frame clock";
        EXPECT_EQ(seen.frame_coltab[i], 0) << "called after the finished frame was presented";
    }
}

TEST_F(HookTest, InstructionCallbackStopsTheRunBeforeItsPc) {
    load_program({0x17, 0x17, 0x17, 0x17, 0x04, 0x00});  // INC A x4 ; JMP $000
    machine.cpu.acc = 0;
    seen.stop_pc = 3;
    ASSERT_TRUE(hooks_add_instruction(stop_at_pc));
    run_loop(machine);

    EXPECT_EQ(seen.pcs, (std::vector<uint16_t>{0, 1, 2, 3}));
    EXPECT_EQ(machine.cpu.pc, 3) << "the instruction at the stop is not executed";
    EXPECT_EQ(machine.cpu.acc, 3);
}

TEST_F(HookTest, InstructionCallbackSeesTheTargetOfAJump) {
    load_program({0x04, 0x05, 0x17, 0x17, 0x17, 0x17, 0x04, 0x05});  // JMP $005 ; ... ; $005: INC A ; JMP $005
    machine.cpu.acc = 0;
    seen.stop_pc = 6;
    ASSERT_TRUE(hooks_add_instruction(stop_at_pc));
    run_loop(machine);

    EXPECT_EQ(seen.pcs, (std::vector<uint16_t>{0, 5, 6}));
    EXPECT_EQ(machine.cpu.acc, 1);
}

// MOV R0,#42 ; MOV A,#5A ; MOVX @R0,A, with port 1 selecting each device in turn.
struct BusCase {
    const char* why;
    uint8_t p1;
    bool ram_gets_it;
    bool vdc_gets_it;
};
constexpr BusCase BUS_CASES[] = {
    {"external RAM selected", 0xAF, true, false},
    {"VDC selected", 0xF7, false, true},
    {"nothing selected", 0xFF, false, false},
    {"RAM selected but its writes blocked", 0xEF, false, false},
};

TEST_F(HookTest, BusWriteCallbackSeesEveryMovxWriteOnceItHasLanded) {
    ASSERT_TRUE(hooks_add_bus_write(record_write));
    for (const BusCase& c : BUS_CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        seen = Seen{};
        load_program({0xB8, 0x42, 0x23, 0x5A, 0x90});
        machine.cpu.p1 = c.p1;
        for (int i = 0; i < 3; i++) exec(machine);

        ASSERT_EQ(seen.writes.size(), 1u);
        EXPECT_EQ(seen.writes[0].addr, 0x42);
        EXPECT_EQ(seen.writes[0].value, 0x5A);
        EXPECT_EQ(seen.writes[0].ram_then, c.ram_gets_it ? 0x5A : 0x00);
        EXPECT_EQ(machine.vdc.VDCwrite[0x42], c.vdc_gets_it ? 0x5A : 0x00);
    }
}

TEST_F(HookTest, TheMachinesSideFollowsWhatIsRegistered) {
    EXPECT_EQ(machine.hook, nullptr);
    EXPECT_FALSE(machine.hook_instructions);
    EXPECT_FALSE(machine.hook_bus_writes);

    ASSERT_TRUE(hooks_add_frame(count_frame));
    EXPECT_NE(machine.hook, nullptr) << "frame starts need the hook";
    EXPECT_FALSE(machine.hook_instructions);
    EXPECT_FALSE(machine.hook_bus_writes);

    ASSERT_TRUE(hooks_add_instruction(stop_at_pc));
    ASSERT_TRUE(hooks_add_bus_write(record_write));
    EXPECT_TRUE(machine.hook_instructions);
    EXPECT_TRUE(machine.hook_bus_writes);

    hooks_remove_frame(count_frame);
    hooks_remove_instruction(stop_at_pc);
    EXPECT_NE(machine.hook, nullptr) << "the bus-write callback still listens";
    EXPECT_FALSE(machine.hook_instructions);
    EXPECT_TRUE(machine.hook_bus_writes);

    hooks_remove_bus_write(record_write);
    EXPECT_EQ(machine.hook, nullptr);
    EXPECT_FALSE(machine.hook_bus_writes);
}

template <int... N>
bool add_numbered(std::integer_sequence<int, N...>) {
    return (hooks_add_instruction(numbered<N>) && ...);
}

TEST_F(HookTest, CallbacksRunInOrderOncePerRegistrationUpToTheSlotCount) {
    ASSERT_TRUE(add_numbered(std::make_integer_sequence<int, HOOK_SLOTS>{}));
    EXPECT_TRUE(hooks_add_instruction(numbered<0>)) << "a second add of the same callback is no error";
    EXPECT_FALSE(hooks_add_instruction(numbered<HOOK_SLOTS>)) << "every slot is taken";
    EXPECT_FALSE(hooks_add_instruction(nullptr));

    machine.hook(machine.hook_context, HookEvent::Instruction, 0, 0);
    std::vector<int> want;
    for (int i = 0; i < HOOK_SLOTS; i++) want.push_back(i);
    EXPECT_EQ(seen.order, want);

    // A removal from the middle keeps the others' order and frees a slot.
    seen.order.clear();
    hooks_remove_instruction(numbered<2>);
    EXPECT_TRUE(hooks_add_instruction(numbered<HOOK_SLOTS>));
    machine.hook(machine.hook_context, HookEvent::Instruction, 0, 0);
    want.erase(want.begin() + 2);
    want.push_back(HOOK_SLOTS);
    EXPECT_EQ(seen.order, want);
}

}  // namespace
