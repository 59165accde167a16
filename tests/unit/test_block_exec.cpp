// The run loop's block interpreter (exec_frames) against exec(machine): the same
// programs from the same start, once stepped one exec(machine) at a time and once in
// blocks, must leave the whole machine in the same state at every frame start
// and print the same text. The programs are the bench and demo cartridges and
// random instruction mixes with bus traffic, the timer and the event counter,
// both interrupts and bank switching.
#include <allegro.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cpu.h"
#include "fnv.h"
#include "hooks.h"
#include "host.h"
#include "known_hashes.h"
#include "state_compare.h"
#include "test_machine.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

// The machine as an engine leaves it: every field of the machine's state
// list as save_state writes it, and the run-loop flags. The CPU and the bus
// are kept whole besides, for the tests to look at.
struct Snapshot {
    std::vector<uint8_t> fields;
    uint8_t key_done, key_debug;
    Cpu cpu;
    Bus bus;
};

Snapshot take() { return {state_bytes(machine), machine.key_done, machine.key_debug, machine.cpu, machine.bus}; }

// Each field that differs, stepped and then in blocks; empty when the
// states agree.
std::string differences(const Snapshot& a, const Snapshot& b) {
    std::string d = state_differences(a.fields, b.fields);
    if (a.key_done != b.key_done)
        d += "key_done: " + std::to_string(a.key_done) + ", then " + std::to_string(b.key_done) + "\n";
    if (a.key_debug != b.key_debug)
        d += "key_debug: " + std::to_string(a.key_debug) + ", then " + std::to_string(b.key_debug) + "\n";
    return d;
}

// What an engine did: the state at each frame start (and where it stopped,
// when the program stopped the run loop), and everything it printed.
struct Record {
    std::vector<Snapshot> frames;
    std::string printed;
    // Seen only in the stepped run, which looks at every instruction: how
    // often each interrupt was entered and the bank image changed.
    int timer_entries = 0, external_entries = 0, image_changes = 0;
};

// Something done to the machine between two frames, as the debugger or a
// test does it; the same for both engines.
using Between = std::function<void(int frame_index)>;

// The engines: exec(machine) one instruction at a time; exec_frames() one frame per
// call; and the run loop itself (RunLoop) against the run loop as it was,
// exec(machine) after the instruction hook (SteppedLoop), both stopped by a frame
// callback at every frame start.
enum class Engine { Stepped, Blocks, RunLoop, SteppedLoop };

void stop_at_frame_start() { machine.key_done = 1; }

Record record(const std::function<void()>& setup, int frames, Engine engine, const Between& between) {
    Record r;
    setup();
    if (engine == Engine::RunLoop || engine == Engine::SteppedLoop) hooks_add_frame(stop_at_frame_start);
    r.printed = capture_stdout([&] {
        for (int i = 0; i < frames && !machine.key_done; i++) {
            if (engine == Engine::Stepped) {
                const int32_t f = machine.bus.frame;
                while (machine.bus.frame == f && !machine.key_done) {
                    const uint8_t in_service = machine.cpu.irq_ex;
                    const uint8_t* image = machine.rom.rom;
                    exec(machine);
                    if (in_service == 0 && machine.cpu.irq_ex == 2) r.timer_entries++;
                    if (in_service == 0 && machine.cpu.irq_ex == 1) r.external_entries++;
                    if (machine.rom.rom != image) r.image_changes++;
                }
            } else if (engine == Engine::Blocks) {
                exec_frames(machine, 1);
            } else {
                const int32_t f = machine.bus.frame;
                if (engine == Engine::RunLoop) {
                    run_loop(machine);
                } else {
                    for (;;) {
                        if (machine.hook_instructions && machine.hook)
                            machine.hook(machine.hook_context, HookEvent::Instruction, machine.cpu.pc, 0);
                        if (machine.key_done) break;
                        exec(machine);
                    }
                }
                // Stopped by the frame callback: run on from here. Any other
                // stop ends the run, as it ends the program's run loop.
                if (machine.bus.frame != f) machine.key_done = 0;
            }
            r.frames.push_back(take());
            if (between) between(i);
        }
    });
    hooks_clear();
    return r;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// Runs both engines and expects the same states, frame by frame.
Record expect_same(const std::function<void()>& setup, int frames, const Between& between = nullptr,
                   Engine engine = Engine::Blocks) {
    const Record a = record(setup, frames, engine == Engine::RunLoop ? Engine::SteppedLoop : Engine::Stepped, between);
    const Record b = record(setup, frames, engine, between);
    EXPECT_EQ(a.frames.size(), b.frames.size());
    for (size_t i = 0; i < a.frames.size() && i < b.frames.size(); i++) {
        const std::string d = differences(a.frames[i], b.frames[i]);
        if (!d.empty()) {
            ADD_FAILURE() << "first difference after frame start " << i << " (stepped, then in blocks):\n" << d;
            break;
        }
    }
    // The first line printed differently, if any.
    const std::vector<std::string> la = lines(a.printed), lb = lines(b.printed);
    for (size_t i = 0; i < std::max(la.size(), lb.size()); i++) {
        const std::string x = i < la.size() ? la[i] : "(nothing)", y = i < lb.size() ? lb[i] : "(nothing)";
        if (x != y) {
            ADD_FAILURE() << "printed line " << i + 1 << ": \"" << x << "\" stepped, \"" << y << "\" in blocks";
            break;
        }
    }
    return a;
}

// ---------------------------------------------------------------------------
// Random instruction mixes.
//
// Every image has the same shape, so that a bank switch at any instruction
// lands on an instruction of the other image: code in two-byte slots (a
// one-byte instruction is followed by a NOP), the main loop in pages 1 to 3,
// each page ending in a jump to the next and the last back to the first,
// conditional jumps only forward inside their page, two subroutines ending in
// RET, and both interrupt handlers ending in RETR. Addresses 0x000-0x3FF
// repeat at 0x800-0xBFF, so that code running with the memory-bank bit set
// finds the same program.

constexpr uint16_t MAIN_FIRST_PAGE = 0x100;
constexpr int MAIN_PAGES = 3;
constexpr uint16_t SUBROUTINES[] = {0x040, 0x060};
constexpr uint16_t TIMER_HANDLER = 0x080;
constexpr uint16_t EXTERNAL_HANDLER = 0x0C0;
constexpr uint16_t MIRROR = 0x800;

struct MixOptions {
    bool interrupts;      // EN I and EN TCNTI among the instructions
    bool bank_switching;  // 8 KB bank mode: port 1 selects one of four different images
};

class Mix {
public:
    Mix(uint32_t seed, const MixOptions& o) : rng_(seed), o_(o) {}

    void image(uint8_t* m) {
        std::memset(m, 0, ROM_IMAGE_SIZE);
        m_ = m;
        jmp_at(0, MAIN_FIRST_PAGE);
        jmp_at(TIM_IRQ_VECTOR, TIMER_HANDLER);
        jmp_at(EXT_IRQ_VECTOR, EXTERNAL_HANDLER);
        for (uint16_t s : SUBROUTINES) {
            const uint16_t end = straight(s, s + 0x1C, false);
            m[end] = 0x83;  // RET
        }
        for (uint16_t h : {TIMER_HANDLER, EXTERNAL_HANDLER}) {
            const uint16_t end = straight(h, h + 0x3C, false);
            m[end] = 0x93;  // RETR
        }
        for (int p = 0; p < MAIN_PAGES; p++) {
            const uint16_t page = MAIN_FIRST_PAGE + p * 0x100;
            const uint16_t end = straight(page, page + 0xFE, true);
            jmp_at(end, p + 1 < MAIN_PAGES ? page + 0x100 : MAIN_FIRST_PAGE);
        }
        std::memcpy(m + MIRROR, m, 0x400);
    }

private:
    std::mt19937 rng_;
    MixOptions o_;
    uint8_t* m_ = nullptr;

    unsigned pick(unsigned n) { return rng_() % n; }

    void jmp_at(uint16_t at, uint16_t target) {
        m_[at] = static_cast<uint8_t>(0x04 | ((target >> 8) & 7) << 5);
        m_[at + 1] = static_cast<uint8_t>(target);
    }

    // Random slots from `from` up to (not including) `to`; returns `to`.
    uint16_t straight(uint16_t from, uint16_t to, bool main) {
        for (uint16_t at = from; at < to; at += 2) slot(at, to, main);
        return to;
    }

    void slot(uint16_t at, uint16_t end, bool main) {
        uint8_t* s = m_ + at;
        s[1] = 0x00;  // NOP after a one-byte instruction
        // Bus traffic: port 1 choosing the VDC, the RAM, both or neither
        // (and with 8 KB banks the image), and MOVX both ways.
        static constexpr uint8_t BUS[] = {0x80, 0x81, 0x90, 0x91, 0x90, 0x91};
        // Ordinary work: register and @Ri arithmetic, logic, rotates, flags.
        // Internal RAM is written through @R1 only, and R1 is only ever
        // loaded with an address in 0x20-0x3F (MOV R1,#data below), so that
        // no write reaches the stack and the return addresses stay whole.
        static constexpr uint8_t WORK[] = {0x03, 0x07, 0x11, 0x17, 0x18, 0x1B, 0x21, 0x27, 0x28, 0x31, 0x37, 0x40,
                                           0x43, 0x47, 0x4A, 0x50, 0x53, 0x57, 0x5C, 0x60, 0x67, 0x6D, 0x70, 0x77,
                                           0x7E, 0x85, 0x95, 0x97, 0xA1, 0xA5, 0xA7, 0xA8, 0xAC, 0xB1, 0xB5, 0xB8,
                                           0xB9, 0xC5, 0xC7, 0xC8, 0xD0, 0xD3, 0xD5, 0xDA, 0xE7, 0xF0, 0xF7, 0xF8,
                                           0xF9, 0x13, 0x23, 0xA3, 0xE3, 0x09, 0x0A, 0x08, 0x3A, 0x8A, 0x9A};
        // The timer and counter, the interrupt enables, the memory bank.
        static constexpr uint8_t TIMING[] = {0x42, 0x62, 0x55, 0x45, 0x65, 0x62, 0x55, 0x45, 0xE5, 0xF5};
        static constexpr uint8_t ENABLES[] = {0x05, 0x25};
        // Conditional jumps: JB0..JB7, JTF, JNT0, JT0, JNT1, JT1, JF1, JNZ, JF0, JZ, JNC, JC, DJNZ.
        static constexpr uint8_t JUMPS[] = {0x12, 0x32, 0x52, 0x72, 0x92, 0xB2, 0xD2, 0xF2, 0x16, 0x26, 0x36, 0x46,
                                            0x56, 0x76, 0x96, 0xB6, 0xC6, 0xE6, 0xF6, 0xEA, 0xEB};
        // Reported as unimplemented; their operand, if any, is not skipped.
        static constexpr uint8_t REPORTED[] = {0x02, 0x0B, 0x75, 0x86, 0x88, 0x98};
        const unsigned k = pick(100);
        if (k < 30) {
            s[0] = BUS[pick(std::size(BUS))];
        } else if (k < 38) {
            // Port 1: OUTL, ORL or ANL with a random value.
            static constexpr uint8_t P1_OPS[] = {0x39, 0x89, 0x99};
            // With four images only the two-byte forms: the switch takes
            // effect at the next fetch, which must find a slot boundary.
            s[0] = P1_OPS[pick(3)];
            if (o_.bank_switching && s[0] == 0x39) s[0] = 0x89;
            s[1] = s[0] == 0x39 ? 0x00 : static_cast<uint8_t>(rng_());
        } else if (k < 70) {
            s[0] = WORK[pick(std::size(WORK))];
            // The immediate of the two-byte forms (#data).
            static constexpr uint8_t IMMEDIATE[] = {0x03, 0x13, 0x23, 0x43, 0x53, 0xD3, 0xB1, 0xB8, 0xB9, 0x8A, 0x9A};
            if (std::find(std::begin(IMMEDIATE), std::end(IMMEDIATE), s[0]) != std::end(IMMEDIATE))
                s[1] = static_cast<uint8_t>(rng_());
            if (s[0] == 0xB9) s[1] = static_cast<uint8_t>(0x20 | (s[1] & 0x1F));
        } else if (k < 80) {
            s[0] = TIMING[pick(std::size(TIMING))];
        } else if (k < 84) {
            // Enabled three times in four when interrupts are wanted.
            s[0] = ENABLES[pick(std::size(ENABLES))];
            if (!o_.interrupts || pick(4) == 0) s[0] |= 0x10;  // the DIS forms
        } else if (k < 95 && at + 2 < end) {
            s[0] = JUMPS[pick(std::size(JUMPS))];
            const unsigned slots_left = (end - at) / 2 - 1;
            s[1] = static_cast<uint8_t>(at + 2 + 2 * pick(slots_left));
        } else if (k < 98 && main) {
            const uint16_t target = SUBROUTINES[pick(2)];
            s[0] = static_cast<uint8_t>(0x14 | ((target >> 8) & 7) << 5);
            s[1] = static_cast<uint8_t>(target);
        } else if (k < 99) {
            s[0] = REPORTED[pick(std::size(REPORTED))];
        } else {
            s[0] = 0x22;  // undefined, no cycles
        }
    }
};

void load_mix(uint32_t seed, const MixOptions& o) {
    reset_machine();
    Mix mix(seed, o);
    for (uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) {
        mix.image(image);
        if (!o.bank_switching) {
            std::memcpy(machine.rom.rom2, machine.rom.rom1, ROM_IMAGE_SIZE);
            std::memcpy(machine.rom.rom3, machine.rom.rom1, ROM_IMAGE_SIZE);
            std::memcpy(machine.rom.rom4, machine.rom.rom1, ROM_IMAGE_SIZE);
            break;
        }
    }
    machine.rom.bank = o.bank_switching ? 3 : 1;
    machine.rom.rom = machine.rom.rom1;
    power_on(machine);  // nothing left over from the runs before
    // The machine starts mid-frame with the frame clock running, as after
    // the BIOS, so that the first frame already does the frame's work.
    machine.bus.state = 1;
}

class BlockExecTest : public testing::Test {
protected:
    void SetUp() override { reset_machine(); }
    void TearDown() override {
        for (int k : {KEY_ESC, KEY_F4, KEY_F5}) key[k] = 0;
        reset_machine();
    }
};

TEST_F(BlockExecTest, RandomMixesMatchSteppedRunAtEveryFrameStart) {
    struct Case {
        const char* why;
        uint32_t seed;
        MixOptions options;
    };
    // Seeds whose programs run all 40 frames and reach what the case names.
    const Case cases[] = {
        {"bus, timer and counter, no interrupts", 1, {false, false}},
        {"bus, timer and counter, no interrupts", 2, {false, false}},
        {"with both interrupts", 2, {true, false}},
        {"with both interrupts", 5, {true, false}},
        {"with both interrupts", 9, {true, false}},
        {"with interrupts and four bank images", 1, {true, true}},
        {"with interrupts and four bank images", 7, {true, true}},
        {"with interrupts and four bank images", 13, {true, true}},
        {"with interrupts and four bank images", 22, {true, true}},
        {"four bank images, no interrupts", 3, {false, true}},
        {"four bank images, no interrupts", 8, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.why << ", seed " << c.seed);
        const Record r = expect_same([&] { load_mix(c.seed, c.options); }, 40);
        // The fixture does what it says.
        EXPECT_EQ(r.frames.size(), 40u);
        if (c.options.interrupts) {
            EXPECT_GT(r.timer_entries, 0);
            EXPECT_GT(r.external_entries, 0);
        }
        if (c.options.bank_switching) {
            EXPECT_GT(r.image_changes, 0);
        }
    }
}

TEST_F(BlockExecTest, CartridgesMatchSteppedRunAtEveryFrameStart) {
    for (const char* cart : {"bench_frames.bin", "bench_cpu.bin", "demo.bin"}) {
        SCOPED_TRACE(cart);
        const Record r = expect_same([&] { load_cartridge(cart); }, 150);
        EXPECT_EQ(r.frames.size(), 150u);
    }
}

// State set from outside between two calls (the debugger, the reset key, a
// test) is what the next block starts from.
TEST_F(BlockExecTest, StateSetBetweenCallsIsSeenByTheNextBlock) {
    struct Case {
        const char* why;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"pc and A", [] { machine.cpu.pc = MAIN_FIRST_PAGE + 0x40; machine.cpu.acc = 0x5A; }},
        {"register bank", [] { machine.cpu.bs = 0x10; machine.cpu.reg_pnt = 24; }},
        {"clocks inside their ranges", [] { machine.bus.master_clk = 5400; machine.bus.h_clk = 19; }},
        {"clocks outside their ranges", [] { machine.bus.h_clk = 47; machine.bus.master_clk = 6100; }},
        {"timer running with a full prescale count", [] { machine.cpu.timer_on = 1; machine.bus.master_count = 70; machine.cpu.timer = 0xFE; machine.cpu.tirq_en = 1; }},
        {"event counter started in the display part", [] { machine.cpu.count_on = 1; machine.bus.state = 1; machine.cpu.timer = 0xF0; }},
        {"bank image", [] { machine.rom.rom = machine.rom.rom3; }},
        {"CPU reset", [] { init_cpu(machine); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        expect_same([] { load_mix(11, {true, true}); }, 12, [&](int i) {
            if (i % 4 == 1) c.change();
        });
    }
}

TEST_F(BlockExecTest, HotKeysAtTheVerticalBlankMatchSteppedRun) {
    // F5 resets the CPU at every vertical blank it is held; Esc and F4 stop
    // the run loop before the next instruction.
    for (int k : {KEY_F5, KEY_ESC, KEY_F4}) {
        SCOPED_TRACE(k);
        const Record r = expect_same([&] {
            key[k] = 0;
            load_cartridge("demo.bin");
        }, 10, [k](int i) {
            if (i == 5) key[k] = 1;
        });
        key[k] = 0;
        if (k != KEY_F5) {
            ASSERT_FALSE(r.frames.empty());
            EXPECT_EQ(r.frames.back().key_done, 1);
            EXPECT_LT(r.frames.size(), 10u);
        }
    }
}

TEST_F(BlockExecTest, RunawayStopsAfterTheSameInstruction) {
    // NOPs from 0xBF0 carry pc past 0xC00: the guard reports the last address
    // below it, and the instruction at 0xC01 still runs. Stopped in the first
    // frame, and in the late vertical blank, whose phase only a stop between
    // frame starts shows.
    struct Case {
        const char* why;
        int32_t master_clk;
        uint8_t state, state_at_stop;
    };
    const Case cases[] = {{"first frame", 0, 0, 0}, {"late vertical blank", 5590, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto setup = [&c] {
            reset_machine();
            load_program({0xF5, 0x64, 0xF0}, 0);  // SEL MB1; JMP 0x3F0, which the bank bit makes 0xBF0
            load_program({0x17}, 0xC01);          // INC A: runs once
            power_on(machine);
            machine.bus.master_clk = c.master_clk;
            machine.bus.state = c.state;
        };
        const Record r = expect_same(setup, 5);
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.frames[0].key_debug, 1);
        EXPECT_EQ(r.frames[0].cpu.pc, 0xC02);
        EXPECT_EQ(r.frames[0].cpu.acc, 1);
        EXPECT_EQ(r.frames[0].bus.state, c.state_at_stop);
        EXPECT_EQ(r.printed, "c00 \n");
    }
}

// A line clock set beyond the end of a line comes back one line per
// instruction end, as the instructions between read it: here T1, high in the
// last four cycles of a line, read one instruction after it was set to 47.
TEST_F(BlockExecTest, LineClockSetBeyondTheLineComesBackOneLineAtATime) {
    const auto setup = [] {
        reset_machine();
        // NOP; JT1 0x10; JMP 0x00 ... 0x10: INC A; JMP 0x00
        load_program({0x00, 0x56, 0x10, 0x04, 0x00}, 0);
        load_program({0x17, 0x04, 0x00}, 0x10);
        power_on(machine);
        machine.bus.state = 1;
        machine.bus.master_clk = 100;
        machine.bus.h_clk = 47;
    };
    expect_same(setup, 2);
    // The fixture shows the fault: stepped, the JT1 sees 48 - 21 = 27 (T1
    // high) and jumps to the INC A.
    setup();
    for (int i = 0; i < 3; i++) exec(machine);
    EXPECT_EQ(machine.cpu.acc, 1);
}

// The two waits for the vertical blank, which the block interpreter runs
// many turns at a time: the beam column right after each ends (to the
// cycle), the sound interrupt it acknowledged, and the frames it counted
// must be the stepped run's. A loop whose jump lands in the next
// page is no such wait and runs turn by turn.
TEST_F(BlockExecTest, WaitsForTheVerticalBlankMatchSteppedRun) {
    struct Case {
        const char* why;
        std::function<void()> change;
        bool counts_frames;
    };
    const Case cases[] = {
        {"first frame, whose blank start is no event point", [] { machine.bus.state = 0; }, true},
        {"display part", [] { machine.bus.state = 1; machine.bus.master_clk = 3000; }, true},
        {"sound interrupt pending", [] { machine.bus.state = 1; machine.sound.sound_IRQ = 1; }, true},
        {"timer running", [] { machine.bus.state = 1; machine.cpu.timer_on = 1; machine.bus.master_count = 17; }, true},
        {"event counter", [] { machine.bus.state = 1; machine.cpu.count_on = 1; machine.cpu.timer = 0xF8; }, true},
        {"both interrupts", [] {
            machine.bus.state = 1;
            machine.cpu.xirq_en = machine.cpu.tirq_en = machine.cpu.timer_on = 1;
        }, true},
        {"a loop across a page end", [] {
            load_program({0x24, 0xFD}, 0x12);              // JMP 0x1FD
            load_program({0x80, 0x72, 0xFD, 0x24, 0xFD}, 0x1FD);  // MOVX; JB3 to 0x2FD; JMP 0x1FD
            load_program({0x24, 0xFD}, 0x2FD);             // JMP 0x1FD
            machine.bus.state = 1;
        }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Record r = expect_same([&] {
            reset_machine();
            load_program({0x04, 0x10}, 0);  // JMP 0x10
            load_program({0x93}, 7);        // RETR
            load_program({0x93}, 9);        // RETR
            // MOV R0,#0xA1
            // wait: MOVX A,@R0; CPL A; JB3 wait     until the blank
            //       MOV R1,#0xA5; MOVX A,@R1; MOV R6,A    the beam column
            // end:  MOVX A,@R0; JB3 end             while it lasts
            //       MOVX A,@R1; MOV R5,A; INC R7; JMP wait
            load_program({0xB8, 0xA1, 0x80, 0x37, 0x72, 0x12, 0xB9, 0xA5, 0x81, 0xAE, 0x80, 0x72, 0x1A, 0x81, 0xAD,
                          0x1F, 0x04, 0x12},
                         0x10);
            power_on(machine);
            machine.cpu.p1 = 0;  // the VDC selected for reads
            machine.vdc.VDCwrite[VDC_CONTROL] = CONTROL_LATCH_ENABLE;  // the column follows the beam
            c.change();
        }, 6);
        ASSERT_EQ(r.frames.size(), 6u);
        if (c.counts_frames) {
            EXPECT_GE(r.frames.back().cpu.intRAM[7], 4);
        }
    }
}

TEST_F(BlockExecTest, StopsAtTheFrameStartAndNotBeforeEntryWithKeyDone) {
    load_cartridge("bench_frames.bin");
    exec_frames(machine, 3);
    EXPECT_EQ(machine.bus.frame, 3);  // counted from 0 by the set-up
    // The third frame start has just been made: the clock holds only the
    // surplus of the instruction that made it.
    EXPECT_LE(machine.bus.master_clk, 3);
    machine.key_done = 1;
    const Snapshot before = take();
    exec_frames(machine, 1);
    EXPECT_EQ(differences(before, take()), "");
    EXPECT_EQ(machine.bus.frame, 3);
}

// What features see through the hook, the same as with exec(machine) alone.
struct Seen {
    uint16_t pc;
    int32_t master_clk, h_clk;
    uint8_t timer, addr, value;
    bool operator==(const Seen& o) const {
        return pc == o.pc && master_clk == o.master_clk && h_clk == o.h_clk && timer == o.timer && addr == o.addr &&
               value == o.value;
    }
};
std::vector<Seen> seen;
int32_t stop_after_clk = 0;  // a bus write at or after this master_clk, past the first frame, stops the run

void note_bus_write(uint8_t addr, uint8_t value) {
    seen.push_back({machine.cpu.pc, machine.bus.master_clk, machine.bus.h_clk, machine.cpu.timer, addr, value});
    if (stop_after_clk && machine.bus.state != 0 && machine.bus.master_clk >= stop_after_clk) machine.key_done = 1;
}

void note_instruction(uint16_t at) { seen.push_back({at, machine.bus.master_clk, machine.bus.h_clk, machine.cpu.timer, 0, 0}); }

void expect_same_seen(const std::vector<Seen>& a, const std::vector<Seen>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        if (!(a[i] == b[i])) {
            ADD_FAILURE() << "call " << i << ": pc " << a[i].pc << "/" << b[i].pc << ", master_clk " << a[i].master_clk
                          << "/" << b[i].master_clk << ", h_clk " << a[i].h_clk << "/" << b[i].h_clk << ", timer "
                          << +a[i].timer << "/" << +b[i].timer;
            return;
        }
    }
}

TEST_F(BlockExecTest, BusWriteCallbackSeesTheClocksAndStopsBeforeTheNextInstruction) {
    // Every bus write of a few frames, with pc and both clocks as the
    // callback finds them; the stop lands in the late vertical blank, where
    // the frame phase has just changed.
    struct Case {
        const char* why;
        int32_t stop_after_clk;
    };
    const Case cases[] = {{"running on", 0}, {"stopped in the late vertical blank", 5650}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<Seen> by_engine[2];
        int k = 0;
        for (Engine e : {Engine::Stepped, Engine::Blocks}) {
            const auto setup = [&] {
                load_cartridge("bench_frames.bin");
                seen.clear();
                stop_after_clk = c.stop_after_clk;
                hooks_add_bus_write(note_bus_write);
            };
            const Record r = record(setup, 4, e, nullptr);
            by_engine[k++] = seen;
            if (c.stop_after_clk) {
                ASSERT_FALSE(r.frames.empty());
                EXPECT_EQ(r.frames.back().key_done, 1);
                EXPECT_EQ(r.frames.back().bus.state, 3);
            }
        }
        EXPECT_GT(by_engine[0].size(), 100u);
        expect_same_seen(by_engine[0], by_engine[1]);
        stop_after_clk = 0;
    }
    // And the states where each stopped.
    expect_same([] {
        load_cartridge("bench_frames.bin");
        stop_after_clk = 5650;
        hooks_add_bus_write(note_bus_write);
    }, 4);
    stop_after_clk = 0;
}

TEST_F(BlockExecTest, RunLoopHandsOverToTheInstructionHookAndBack) {
    // The instruction callback is registered for frames 2 and 3 only: the
    // run loop steps with it then, and runs in blocks before and after.
    std::vector<Seen> by_engine[2];
    int k = 0;
    for (Engine e : {Engine::SteppedLoop, Engine::RunLoop}) {
        seen.clear();
        const Record r = record([] { load_mix(7, {true, true}); }, 6, e, [](int i) {
            if (i == 1) hooks_add_instruction(note_instruction);
            if (i == 3) hooks_remove_instruction(note_instruction);
        });
        EXPECT_EQ(r.frames.size(), 6u);
        by_engine[k++] = seen;
    }
    EXPECT_GT(by_engine[0].size(), 2000u);
    expect_same_seen(by_engine[0], by_engine[1]);
    expect_same([] { load_mix(7, {true, true}); }, 6, [](int i) {
        if (i == 1) hooks_add_instruction(note_instruction);
        if (i == 3) hooks_remove_instruction(note_instruction);
    }, Engine::RunLoop);
}

// The benchmark's 1000-frame hash as it stood before the block interpreter:
// both engines must still reach it.
TEST_F(BlockExecTest, BenchFramesHashAfterThousandFramesIsUnchanged) {
    for (bool stepped : {false, true}) {
        SCOPED_TRACE(stepped ? "stepped" : "in blocks");
        load_cartridge("bench_frames.bin");
        machine.bus.master_count = 0;
        machine.sound.sound_IRQ = 0;
        machine.bus.y_latch = machine.bus.x_latch = 0;
        machine.bus.frame = 0;
        app_data.debug_mode = 0;  // frames are presented, into the memory screen
        if (stepped) {
            while (machine.bus.frame < KNOWN_HASH_FRAMES) exec(machine);
        } else {
            exec_frames(machine, KNOWN_HASH_FRAMES);
        }
        app_data.debug_mode = 1;
        Fnv v, c, m;
        v.bytes(machine.vdc.vscreen, FB_SIZE);
        for (uint8_t x : {machine.cpu.acc, machine.cpu.cy, machine.cpu.ac, machine.cpu.f0, machine.cpu.f1, machine.cpu.bs, machine.cpu.psw, machine.cpu.sp, machine.cpu.reg_pnt, machine.cpu.irq_ex, machine.cpu.xirq_en, machine.cpu.tirq_en, machine.cpu.timer, machine.cpu.timer_on,
                          machine.cpu.count_on, machine.cpu.t_flag, machine.cpu.t0, machine.cpu.p1, machine.cpu.p2})
            c.value(x);
        for (uint16_t x : {machine.cpu.pc, machine.cpu.lastpc, machine.cpu.A11, machine.cpu.A11ff}) c.value(x);
        c.bytes(machine.cpu.intRAM, sizeof machine.cpu.intRAM);
        for (int32_t x : {machine.bus.master_clk, machine.bus.h_clk, machine.bus.master_count}) m.value(x);
        m.value(machine.bus.state);
        m.bytes(machine.vdc.VDCwrite, sizeof machine.vdc.VDCwrite);
        m.bytes(machine.bus.extRAM, sizeof machine.bus.extRAM);
        EXPECT_EQ(v.h, BENCH_FRAMES_HASHES.vscreen);
        EXPECT_EQ(c.h, BENCH_FRAMES_HASHES.cpu);
        EXPECT_EQ(m.h, BENCH_FRAMES_HASHES.machine);
    }
}

}  // namespace
