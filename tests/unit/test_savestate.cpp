// Save states: a state taken mid-game brings back exactly the machine that
// was saved, and every damaged, foreign or unreadable file, and every file
// whose fields no running machine can hold, is refused with its reason while
// the running machine stays as it was.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu.h"
#include "keyboard.h"
#include "keys_test.h"
#include "test_machine.h"
#include "main.h"
#include "out_file.h"
#include "savestate.h"
#include "state.h"
#include "state_compare.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

// Every part of the machine that holds state overwritten whole, every byte
// of it, with a value no running machine holds together, so that a load
// that leaves a field out cannot match by chance; and another bank image.
void scramble_machine() {
    std::memset(&machine.cpu, 0xA5, sizeof machine.cpu);
    std::memset(&machine.bus, 0x5A, sizeof machine.bus);
    std::memset(&machine.vdc, 0x3C, sizeof machine.vdc);
    std::memset(&machine.sound, 0xC3, sizeof machine.sound);
    machine.input.stick1 = 0xA5;  // the debugger's override, the one field of the input that the state holds
    machine.rom.rom = machine.rom.rom3;
}

void run_frames(int n) {
    const int32_t until = machine.bus.frame + n;
    while (machine.bus.frame != until) exec(machine);
}

std::string temp_path(const std::string& name) {
    return testing::TempDir() + "zorvic_state_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

class SaveStateTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        const std::vector<uint8_t> bios = read_file(rom_path("zorvicrom.bin"));
        ASSERT_EQ(bios.size(), 1024u);
        for (uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) std::memcpy(image, bios.data(), bios.size());
        // The demo: two banks, the grid, characters, quads, sprites moved by
        // controller 1 and a collision that changes the background.
        capture_stdout([] { load_cart(rom_path("demo.bin").c_str()); });
        ASSERT_EQ(machine.rom.bank, 2);
        init_cpu(machine);
        init_system(machine);
        release_host_keys();
        key[KEY_RIGHT] = 1;  // the face walks toward the diamond
        run_frames(30);
        // Stop between two instructions in the middle of a frame's display
        // part, where a band is half drawn.
        while (machine.bus.master_clk < 2500) exec(machine);
    }
    void TearDown() override {
        release_host_keys();
    }
};

TEST_F(SaveStateTest, LoadBringsBackTheMachineAndTheFramesThatFollow) {
    const std::vector<uint8_t> saved = encode_state();
    const std::vector<uint8_t> at_save = state_bytes(machine);

    run_frames(40);
    const std::vector<uint8_t> after = state_bytes(machine);
    ASSERT_NE(state_differences(at_save, after), "") << "the frames run must change the machine";

    scramble_machine();
    EXPECT_EQ(decode_state(saved), "");
    EXPECT_EQ(state_differences(at_save, state_bytes(machine)), "");
    run_frames(40);
    EXPECT_EQ(state_differences(after, state_bytes(machine)), "");
}

TEST_F(SaveStateTest, SaveAndLoadThroughAFileWithTheirMessages) {
    const std::string path = temp_path("good.state");
    const std::vector<uint8_t> at_save = state_bytes(machine);
    EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(save_state(path)); }), "State saved to " + path + "\n");
    struct stat st;
    EXPECT_NE(stat(temp_name(path).c_str(), &st), 0) << "the temporary file is renamed away";

    run_frames(5);
    EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(load_state(path)); }), "State loaded from " + path + "\n");
    EXPECT_EQ(state_differences(at_save, state_bytes(machine)), "");
    std::remove(path.c_str());
}

TEST_F(SaveStateTest, BadFilesAreRefusedAndTheMachineIsUnchanged) {
    const std::vector<uint8_t> good = encode_state();
    // The same machine saved under a cartridge one byte different.
    machine.rom.rom2[CART_BASE + 100] ^= 0xFF;
    note_loaded_images();
    const std::vector<uint8_t> other_cart = encode_state();
    machine.rom.rom2[CART_BASE + 100] ^= 0xFF;
    note_loaded_images();
    run_frames(3);  // the running machine is no longer the saved one
    const std::vector<uint8_t> running = state_bytes(machine);

    auto with = [&](size_t at, uint8_t x) {
        std::vector<uint8_t> b = good;
        b[at] ^= x;
        return b;
    };
    auto length_field = [&](uint32_t length) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; i++) b[12 + i] = static_cast<uint8_t>(length >> (8 * i));
        return b;
    };
    const auto size = static_cast<uint32_t>(good.size());
    auto first = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);

    struct Case {
        const char* why;
        std::vector<uint8_t> bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"empty", {}, "empty file"},
        {"cut inside the header", first(10), "truncated"},
        {"cut in half", first(good.size() / 2), "truncated"},
        {"last byte missing", first(good.size() - 1), "truncated"},
        {"a byte too many", longer, "corrupted (wrong length)"},
        {"one byte of the RAM flipped", with(good.size() - 2 * FB_SIZE - 500, 0x01), "corrupted (checksum mismatch)"},
        {"one byte of the picture flipped", with(good.size() - FB_SIZE - 10, 0x80), "corrupted (checksum mismatch)"},
        {"the checksum itself flipped", with(16, 0x01), "corrupted (checksum mismatch)"},
        {"the length field says shorter", length_field(size - 1), "corrupted (wrong length)"},
        {"the length field says longer: a cut file", length_field(size + 1), "truncated"},
        {"another format version", with(8, 0x01), "format version 3, this program reads versions 1 and 2"},
        {"not a state file at all", std::vector<uint8_t>(good.size(), 'x'), "not a state file"},
        {"made with another cartridge", other_cart, "made with another BIOS or cartridge"},
    };
    const std::string path = temp_path("bad.state");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(path, c.bytes);
        EXPECT_EQ(capture_stdout([&] { EXPECT_FALSE(load_state(path)); }),
                  "Could not load the state from " + path + ": " + c.reason + "\n");
        EXPECT_EQ(state_differences(running, state_bytes(machine)), "");
    }
    std::remove(path.c_str());

    // Not files at all, and a file far too large to read: each refused at
    // once, nothing past a state's size read.
    const std::string dir = temp_path("dir.state");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string fifo = temp_path("fifo.state");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string huge = temp_path("huge.state");
    write_file(huge, good);
    ASSERT_EQ(truncate(huge.c_str(), off_t{8} << 30), 0);  // 8 GB, sparse
    const std::string missing = temp_path("missing.state");
    const std::pair<std::string, std::string> others[] = {
        {dir, "it is a folder"},
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {huge, "corrupted (wrong length)"},
        {missing, "No such file or directory"},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.first);
        EXPECT_EQ(capture_stdout([&] { EXPECT_FALSE(load_state(other.first)); }),
                  "Could not load the state from " + other.first + ": " + other.second + "\n");
        EXPECT_EQ(state_differences(running, state_bytes(machine)), "");
    }
    rmdir(dir.c_str());
    unlink(fifo.c_str());
    unlink(huge.c_str());
}

TEST_F(SaveStateTest, FailedSaveKeepsThePreviousState) {
    const std::string path = temp_path("kept.state");
    capture_stdout([&] { save_state(path); });
    const std::vector<uint8_t> before = read_file(path);
    ASSERT_FALSE(before.empty());
    run_frames(2);
    const std::string victim = temp_path("victim");
    ASSERT_TRUE(write_text_file(victim, "mine"));

    // Something already at the temporary name, a link planted there
    // included, is never written through nor replaced: the save fails.
    const std::string temp = temp_name(path);
    const struct {
        const char* why;
        std::function<int()> plant;
    } planted[] = {
        {"a folder", [&] { return mkdir(temp.c_str(), 0755); }},
        {"a link to another file", [&] { return symlink(victim.c_str(), temp.c_str()); }},
        {"a dangling link", [&] { return symlink(temp_path("nothing").c_str(), temp.c_str()); }},
    };
    for (const auto& p : planted) {
        SCOPED_TRACE(p.why);
        ASSERT_EQ(p.plant(), 0);
        EXPECT_EQ(capture_stdout([&] { EXPECT_FALSE(save_state(path)); }),
                  "Could not save the state: cannot write " + path + ": " + temp +
                      " is in the way (something else already has that name)\n");
        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(text_of(victim), "mine");
        struct stat st;
        EXPECT_EQ(lstat(temp_path("nothing").c_str(), &st), -1) << "nothing made through the link";
        EXPECT_EQ(std::remove(temp.c_str()), 0) << "what was planted is still there";
    }

    // A disk that fills up before the last byte: the old state stays.
    {
        FileSizeLimit full(1000);
        const std::string out = capture_stdout([&] { EXPECT_FALSE(save_state(path)); });
        EXPECT_EQ(out, "Could not save the state: cannot write " + path + ": File too large\n");
    }
    EXPECT_EQ(read_file(path), before);
    struct stat st;
    EXPECT_NE(lstat(temp.c_str(), &st), 0) << "no temporary file left";

    // A save into a folder that does not exist says so too.
    const std::string nowhere = temp_path("no/such/folder.state");
    EXPECT_EQ(capture_stdout([&] { EXPECT_FALSE(save_state(nowhere)); }),
              "Could not save the state: cannot write " + nowhere + ": No such file or directory\n");
    std::remove(path.c_str());
    std::remove(victim.c_str());
}

// Runs in one folder saving at the same time lose nothing: each save is
// complete and the state file is always a regular file.
TEST_F(SaveStateTest, ParallelSavesAllSucceed) {
    const std::string path = temp_path("shared.state");
    constexpr int RUNS = 12;
    std::vector<pid_t> children;
    for (int i = 0; i < RUNS; i++) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            capture_stdout([&] {
                for (int n = 0; n < 5; n++) ok = save_state(path) && ok;
            });
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    int failed = 0;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed++;
    }
    EXPECT_EQ(failed, 0);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(path), encode_state());
    std::remove(path.c_str());
}

// The CRC field of a state file made right for the bytes after the header,
// as a hostile file would have it.
void fix_crc(std::vector<uint8_t>& b) {
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), b.data() + 20, static_cast<uInt>(b.size() - 20));
    for (int i = 0; i < 4; i++) b[16 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// After the 20-byte header, the images' 4-byte identity and the machine
// section's header.
constexpr size_t AT_IMAGE = 24 + STATE_SECTION_HEADER;

// A field changed to a value no running machine gives it, saved with a
// sound header and CRC: the load names the field and leaves the machine.
struct HostileCase {
    const char* why;
    std::function<void()> set;
    const char* reason;
};

const HostileCase HOSTILE_CASES[] = {
    {"register pointer past the RAM", [] { machine.cpu.reg_pnt = 255; }, "reg_pnt is 255"},
    {"register pointer off the bank select", [] { machine.cpu.reg_pnt = 24; }, "reg_pnt is 24 with bs 0"},
    {"bank select not its PSW bit", [] { machine.cpu.bs = 0xFF; }, "bs is 255"},
    {"stack pointer past the RAM", [] { machine.cpu.sp = 0x70; }, "sp is 112"},
    {"stack pointer 255", [] { machine.cpu.sp = 255; }, "sp is 255"},
    {"stack pointer inside an entry", [] { machine.cpu.sp = 9; }, "sp is 9"},
    {"stack pointer on the last byte", [] { machine.cpu.sp = 23; }, "sp is 23"},
    {"bank bit 0xffff", [] { machine.cpu.A11 = 0xFFFF; }, "A11 is 65535"},
    {"bank flip-flop not bit 11", [] { machine.cpu.A11ff = 0x400; }, "A11ff is 1024"},
    {"bank bit off the flip-flop", [] { machine.cpu.A11 = 0x800; machine.cpu.A11ff = 0; machine.cpu.irq_ex = 0; }, "A11 is 2048 with A11ff 0 and irq_ex 0"},
    {"bank bit set inside an interrupt", [] { machine.cpu.A11 = machine.cpu.A11ff = 0x800; machine.cpu.irq_ex = 1; },
     "A11 is 2048 with A11ff 2048 and irq_ex 1"},
    {"interrupt state 7", [] { machine.cpu.irq_ex = 7; }, "irq_ex is 7"},
    {"carry 2", [] { machine.cpu.cy = 2; }, "cy is 2"},
    {"aux carry in the carry's form", [] { machine.cpu.ac = 1; }, "ac is 1"},
    {"F0 on the wrong bit", [] { machine.cpu.f0 = 0x10; }, "f0 is 16"},
    {"T0 driven", [] { machine.cpu.t0 = 1; }, "t0 is 1"},
    {"timer flag 0xff", [] { machine.cpu.t_flag = 0xFF; }, "t_flag is 255"},
    {"instruction of 6 cycles", [] { machine.cpu.clk = 6; }, "clk is 6"},
    {"sound latch 0xff", [] { machine.sound.sound_IRQ = 0xFF; }, "sound_IRQ is 255"},
    {"sound clock at a whole buffer", [] { machine.sound.sound_clock = 3456; }, "sound_clock is 3456"},
    {"sound clock below 0", [] { machine.sound.sound_clock = -1; }, "sound_clock is -1"},
    {"y latch on no line", [] { machine.bus.y_latch = 242; }, "y_latch is 242"},
    {"x latch between columns", [] { machine.bus.x_latch = 13; }, "x_latch is 13"},
    {"frame clock at the top", [] { machine.bus.master_clk = 0x7FFFFFFF; }, "master_clk is 2147483647"},
    {"frame clock at the bottom", [] { machine.bus.master_clk = INT32_MIN; }, "master_clk is -2147483648"},
    {"frame clock far back", [] { machine.bus.master_clk = -2000000000; }, "master_clk is -2000000000"},
    {"frame clock past its frame", [] { machine.bus.master_clk = 5971; }, "master_clk is 5971"},
    {"display phase in the blank", [] { machine.bus.state = 1; machine.bus.master_clk = 5900; }, "master_clk is 5900 with state 1"},
    {"late blank early", [] { machine.bus.state = 3; machine.bus.master_clk = 100; }, "master_clk is 100 with state 3"},
    {"frame phase 0xff", [] { machine.bus.state = 0xFF; }, "state is 255"},
    {"line clock at the top", [] { machine.bus.h_clk = 0x7FFFFFFF; }, "h_clk is 2147483647"},
    {"line clock a line long", [] { machine.bus.h_clk = 21; }, "h_clk is 21"},
    {"frame count at its top", [] { machine.bus.frame = 0x7FFFFFFF; }, "frame is 2147483647"},
    {"frame count negative", [] { machine.bus.frame = -1; }, "frame is -1"},
    {"prescale count 2^31 - 1, timer on", [] { machine.bus.master_count = 0x7FFFFFFF; machine.cpu.timer_on = 1; },
     "master_count is 2147483647"},
    {"prescale count -2^31, timer on", [] { machine.bus.master_count = INT32_MIN; machine.cpu.timer_on = 1; }, "master_count is -2147483648"},
    {"prescale count a tick", [] { machine.bus.master_count = 32; }, "master_count is 32"},
    {"band line past the blank", [] { machine.vdc.last_line = 270; }, "last_line is 270"},
    {"clip negative", [] { machine.vdc.clip_low = -1; }, "clip_low is -1"},
    {"clip inside a line", [] { machine.vdc.clip_low = 7; }, "clip_low is 7"},
    {"clip huge", [] { machine.vdc.clip_high = 0x7FFFFFFF; }, "clip_high is 2147483647"},
    {"clip past the buffer", [] { machine.vdc.clip_high = FB_SIZE + FB_WIDTH; }, "clip_high is 80320"},
    {"4 KB cartridge on its third image", [] { machine.rom.rom = machine.rom.rom3; }, "image is 2"},
    {"a colour the console lacks", [] { machine.vdc.vscreen[1000] = 24; }, "vscreen[1000] is 24"},
    {"the unused collision bit on a pixel", [] { machine.vdc.col[5] = 0x40; }, "col[5] is 64"},
    {"a collision entry of no class", [] { machine.vdc.coltab[3] = 1; }, "coltab[3] is 1"},
    {"the unused class's entry", [] { machine.vdc.coltab[0x40] = 1; }, "coltab[64] is 1"},
};

TEST_F(SaveStateTest, ImpossibleFieldsAreRefusedByNameAndTheMachineIsUnchanged) {
    const std::vector<uint8_t> good = encode_state();
    for (const HostileCase& c : HOSTILE_CASES) {
        SCOPED_TRACE(c.why);
        c.set();
        const std::vector<uint8_t> hostile = encode_state();
        ASSERT_EQ(decode_state(good), "");
        run_frames(1);  // the running machine is not the saved one
        const std::vector<uint8_t> running = state_bytes(machine);
        EXPECT_EQ(decode_state(hostile), c.reason);
        EXPECT_EQ(state_differences(running, state_bytes(machine)), "");
        ASSERT_EQ(decode_state(good), "");
    }

    // The selected image's byte with bits the file has no use for: 4 once
    // loaded as image 0 and saved back as 0.
    for (const uint8_t image : {uint8_t{4}, uint8_t{0xFF}}) {
        SCOPED_TRACE(image);
        std::vector<uint8_t> hostile = good;
        ASSERT_EQ(hostile[AT_IMAGE], 1) << "the demo runs on its second image";
        hostile[AT_IMAGE] = image;
        fix_crc(hostile);
        const std::vector<uint8_t> running = state_bytes(machine);
        EXPECT_EQ(decode_state(hostile), "image is " + std::to_string(image));
        EXPECT_EQ(state_differences(running, state_bytes(machine)), "");
    }

    // Through the file and its one message.
    machine.cpu.reg_pnt = 255;
    const std::vector<uint8_t> hostile = encode_state();
    ASSERT_EQ(decode_state(good), "");
    const std::string path = temp_path("hostile.state");
    write_file(path, hostile);
    const std::vector<uint8_t> running = state_bytes(machine);
    EXPECT_EQ(capture_stdout([&] { EXPECT_FALSE(load_state(path)); }),
              "Bad state file " + path + ": reg_pnt is 255\n");
    EXPECT_EQ(state_differences(running, state_bytes(machine)), "");
    std::remove(path.c_str());
}

// Machines a running program or the debugger can leave: each saves a state
// that loads and saves back byte for byte, and runs on from there.
struct ReachableCase {
    const char* why;
    std::function<void()> set;
};

const ReachableCase REACHABLE_CASES[] = {
    {"mid-frame, as the fixture stops", [] {}},
    {"a runaway stepped just past the guard", [] { machine.cpu.pc = RUNAWAY_PC + 1; }},
    {"a runaway stepped past the image", [] { machine.cpu.pc = ROM_IMAGE_SIZE; }},
    {"a runaway stepped to the last address", [] { machine.cpu.pc = 0xFFFF; machine.cpu.lastpc = 0xFFFE; }},
    {"register bank 1", [] { machine.cpu.bs = 0x10; machine.cpu.reg_pnt = 24; }},
    {"the stack's last entry", [] { machine.cpu.sp = STACK_TOP - 1; }},
    {"in an interrupt with bank 1 waiting for RETR", [] { machine.cpu.irq_ex = 2; machine.cpu.A11 = 0; machine.cpu.A11ff = 0x800; }},
    {"bank 1 selected outside an interrupt", [] { machine.cpu.irq_ex = 0; machine.cpu.A11 = machine.cpu.A11ff = 0x800; }},
    {"the frame count's last value", [] { machine.bus.frame = FRAME_COUNT_WRAP - 1; }},
    {"the timer one cycle from a tick", [] { machine.cpu.timer_on = 1; machine.bus.master_count = TIMER_PRESCALE - 1; }},
    {"the sound registers at 0xff", [] { for (int r = 0xA7; r <= 0xAA; r++) machine.vdc.VDCwrite[r] = 0xFF; }},
    {"the last cycle of the late blank", [] { machine.bus.state = 3; machine.bus.master_clk = CYCLES_PER_FRAME; machine.bus.h_clk = 20; }},
    {"the first frame's last cycle", [] { machine.bus.state = 0; machine.bus.master_clk = CYCLES_PER_FRAME; }},
    {"the last band of a frame drawn",
     [] {
         machine.bus.state = 2;
         machine.bus.master_clk = VBLANK_START + 2;
         machine.vdc.last_line = 269;
         machine.vdc.clip_low = 260 * FB_WIDTH;
         machine.vdc.clip_high = FB_SIZE;
     }},
    {"the latches off screen and at the line end", [] { machine.bus.y_latch = 0xFF; machine.bus.x_latch = 240; }},
    {"the first bank image", [] { machine.rom.rom = machine.rom.rom1; }},
    {"the sound clock at its last value", [] { machine.sound.sound_clock = 3455; }},
    {"an interrupt entered after a 3-cycle instruction", [] { machine.cpu.clk = 5; }},
};

TEST_F(SaveStateTest, ReachableMachinesSaveStatesThatLoadAndSaveBackTheSame) {
    for (const ReachableCase& c : REACHABLE_CASES) {
        SCOPED_TRACE(c.why);
        c.set();
        const std::vector<uint8_t> saved = encode_state();
        const std::vector<uint8_t> at_save = state_bytes(machine);
        scramble_machine();
        ASSERT_EQ(decode_state(saved), "");
        EXPECT_EQ(state_differences(at_save, state_bytes(machine)), "");
        EXPECT_EQ(encode_state(), saved);
        // On from there: a frame, or up to the runaway guard's stop.
        capture_stdout([] { exec_frames(machine, 1); });
        machine.key_done = 0;
        machine.key_debug = 0;
        EXPECT_EQ(decode_state(encode_state()), "") << "the machine a frame on";
    }
}

TEST_F(SaveStateTest, EveryInstructionEndOfARunningGameSavesAStateThatLoads) {
    // Three frames of the demo with the face walking, saved at instruction
    // ends spread over every phase of the frame.
    const int32_t until = machine.bus.frame + 3;
    for (long n = 0; machine.bus.frame != until; n++) {
        exec(machine);
        if (n % 61 != 0) continue;
        const std::vector<uint8_t> saved = encode_state();
        const std::string why = decode_state(saved);
        ASSERT_EQ(why, "") << "master_clk " << machine.bus.master_clk << ", pc " << machine.cpu.pc;
        ASSERT_EQ(encode_state(), saved);
    }
}

TEST_F(SaveStateTest, F2AndF3ActOncePerPress) {
    const std::string cart = temp_path("keys.bin");
    init_savestate(cart);
    const std::string path = cart + ".state";
    EXPECT_EQ(path, state_path_for(cart));
    key[KEY_RIGHT] = 0;

    key[KEY_F2] = 1;
    const std::vector<uint8_t> at_save = state_bytes(machine);
    std::string out = capture_stdout([] {
        savestate_poll_keys();
        savestate_poll_keys();  // still held: no second save
    });
    EXPECT_EQ(out, "State saved to " + path + "\n");
    key[KEY_F2] = 0;

    run_frames(3);
    key[KEY_F3] = 1;
    out = capture_stdout([] {
        savestate_poll_keys();
        savestate_poll_keys();
    });
    EXPECT_EQ(out, "State loaded from " + path + "\n");
    EXPECT_EQ(state_differences(at_save, state_bytes(machine)), "");
    key[KEY_F3] = 0;
    std::remove(path.c_str());
}

}  // namespace

namespace {

// A state file as the program wrote it before the machine became one value
// (F2 at frame 30 of a headless run of the demo), kept compressed.
std::vector<uint8_t> fixture_state() {
    std::vector<uint8_t> bytes;
    gzFile f = gzopen(ZORVIC_FIXTURES "/demo-v1.state.gz", "rb");
    if (!f) return bytes;
    uint8_t chunk[65536];
    int n;
    while ((n = gzread(f, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    gzclose(f);
    return bytes;
}

}  // namespace

TEST_F(SaveStateTest, AStateOfTheFirstFormatStillLoadsAndRunsOn) {
    const std::vector<uint8_t> old = fixture_state();
    ASSERT_EQ(old.size(), 160924u);
    scramble_machine();
    machine.sound.sound_clock = 77;
    ASSERT_EQ(decode_state(old), "");
    EXPECT_EQ(machine.bus.frame, 31) << "the frame start at which F2 was seen";
    EXPECT_EQ(machine.sound.sound_clock, 0) << "the first format has no sound clock: its power-on value";
    const std::vector<uint8_t> at_load = state_bytes(machine);
    run_frames(10);
    const std::vector<uint8_t> after = state_bytes(machine);
    EXPECT_NE(state_differences(at_load, after), "");
    ASSERT_EQ(decode_state(old), "");
    EXPECT_EQ(state_differences(at_load, state_bytes(machine)), "");
    run_frames(10);
    EXPECT_EQ(state_differences(after, state_bytes(machine)), "") << "the loaded machine runs on the same way each time";
}

// The state in memory, with no file around it: a buffer too small is not
// written, and a form whose sections this program cannot take is refused
// with the machine unchanged, named as the file's messages name it.
TEST_F(SaveStateTest, TheStateInMemoryRefusesWhatItCannotTake) {
    std::vector<uint8_t> good(state_size(machine));
    EXPECT_EQ(save_state(machine, good.data(), good.size() - 1), 0u);
    ASSERT_EQ(save_state(machine, good.data(), good.size()), good.size());
    auto changed = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> b = good;
        b[at] = v;
        return b;
    };
    std::vector<uint8_t> twice = good;
    twice.insert(twice.end(), good.begin(), good.end());
    const struct {
        const char* why;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"a tag it does not know", changed(0, 'X'), "a section this program does not know"},
        {"the machine section twice", twice, "a section this program does not know"},
        {"a newer section version", changed(4, 3), "machine section version 3, this program reads versions 1 to 2"},
        {"the length of another version", changed(6, 0), "corrupted (wrong length)"},
        {"cut inside the fields", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated"},
        {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 5), "truncated"},
        {"nothing", {}, "no machine section"},
    };
    run_frames(1);  // the running machine is not the saved one
    const std::vector<uint8_t> running = state_bytes(machine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const StateLoad r = load_state(machine, c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.impossible);
        EXPECT_STREQ(r.why, c.reason);
        EXPECT_EQ(state_differences(running, state_bytes(machine)), "");
    }
    EXPECT_TRUE(load_state(machine, good.data(), good.size()).ok);
}

TEST_F(SaveStateTest, ASaveExceptOneArrayLeavesItsBytesAndWritesTheRest) {
    run_frames(3);
    machine.vdc.col[0] = 1;
    machine.vdc.col[FB_SIZE - 1] = 2;
    const std::vector<uint8_t> whole = state_bytes(machine);
    const size_t at = state_offset_of(machine, machine.vdc.col);
    char name[32];
    state_field_at(machine, at, name, sizeof name);
    EXPECT_STREQ(name, "col[0]");
    state_field_at(machine, at + FB_SIZE - 1, name, sizeof name);
    EXPECT_STREQ(name, "col[79999]");
    EXPECT_EQ(state_offset_of(machine, &name), 0u);  // not a field

    std::vector<uint8_t> out(whole.size(), 0xEE);
    ASSERT_EQ(save_state_except(machine, out.data(), out.size(), machine.vdc.col), whole.size());
    for (size_t i = 0; i < whole.size(); i++) {
        const bool skipped = i >= at && i < at + FB_SIZE;
        ASSERT_EQ(out[i], skipped ? 0xEE : whole[i]) << i;
    }
}
