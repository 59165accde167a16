// Save states: a state taken mid-game brings back exactly the machine that
// was saved, and every damaged, foreign or unreadable file is refused with
// its reason while the running machine stays as it was.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu.h"
#include "keyboard.h"
#include "test_machine.h"
#include "main.h"
#include "savestate.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

// The machine as this test sees it, listed here independently of the save
// code, so that a field the save forgets shows up as a difference.
struct Hash {
    uint64_t h = 1469598103934665603ULL;
    void add(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ULL;
    }
    template <class T> void add(const T& v) { add(&v, sizeof v); }
};

uint64_t machine_hash() {
    Hash x;
    for (auto v : {machine.cpu.acc, machine.cpu.cy, machine.cpu.ac, machine.cpu.f0, machine.cpu.f1, machine.cpu.bs, machine.cpu.psw, machine.cpu.sp, machine.cpu.reg_pnt, machine.cpu.irq_ex, machine.cpu.xirq_en, machine.cpu.tirq_en, machine.cpu.timer, machine.cpu.timer_on, machine.cpu.count_on,
                   machine.cpu.t_flag, machine.cpu.t0, machine.cpu.p1, machine.cpu.p2, machine.bus.y_latch, machine.bus.x_latch, machine.bus.state, machine.input.stick1})
        x.add(v);
    for (auto v : {machine.cpu.pc, machine.cpu.lastpc, machine.cpu.A11, machine.cpu.A11ff}) x.add(v);
    for (auto v : {machine.cpu.clk, machine.sound.sound_IRQ, machine.bus.master_clk, machine.bus.h_clk, machine.bus.frame, machine.bus.master_count, machine.vdc.last_line, machine.vdc.clip_low, machine.vdc.clip_high, machine.sound.sound_clock}) x.add(v);
    x.add(machine.cpu.intRAM, sizeof machine.cpu.intRAM);
    x.add(machine.bus.extRAM, sizeof machine.bus.extRAM);
    x.add(machine.vdc.VDCwrite, sizeof machine.vdc.VDCwrite);
    x.add(machine.vdc.coltab, sizeof machine.vdc.coltab);
    x.add(machine.vdc.vscreen, FB_SIZE);
    x.add(machine.vdc.col, FB_SIZE);
    x.add(machine.rom.rom);
    return x.h;
}

// Every field the hash covers set to a value no running machine holds
// together, so that a load that leaves one out cannot match by chance.
void scramble_machine() {
    for (uint8_t* v : {&machine.cpu.acc, &machine.cpu.cy, &machine.cpu.ac, &machine.cpu.f0, &machine.cpu.f1, &machine.cpu.bs, &machine.cpu.psw, &machine.cpu.sp, &machine.cpu.reg_pnt, &machine.cpu.irq_ex, &machine.cpu.xirq_en, &machine.cpu.tirq_en, &machine.cpu.timer,
                       &machine.cpu.timer_on, &machine.cpu.count_on, &machine.cpu.t_flag, &machine.cpu.t0, &machine.cpu.p1, &machine.cpu.p2, &machine.bus.y_latch, &machine.bus.x_latch, &machine.bus.state, &machine.input.stick1})
        *v = 0xA5;
    for (uint16_t* v : {&machine.cpu.pc, &machine.cpu.lastpc, &machine.cpu.A11, &machine.cpu.A11ff}) *v = 0x5A5A;
    for (int32_t* v : {&machine.cpu.clk, &machine.sound.sound_IRQ, &machine.bus.master_clk, &machine.bus.h_clk, &machine.bus.frame, &machine.bus.master_count, &machine.vdc.last_line, &machine.vdc.clip_low,
                       &machine.vdc.clip_high, &machine.sound.sound_clock})
        *v = 0x5A5A5A;
    std::memset(machine.cpu.intRAM, 0x3C, sizeof machine.cpu.intRAM);
    std::memset(machine.bus.extRAM, 0x3C, sizeof machine.bus.extRAM);
    std::memset(machine.vdc.VDCwrite, 0x3C, sizeof machine.vdc.VDCwrite);
    std::memset(machine.vdc.coltab, 0x3C, sizeof machine.vdc.coltab);
    std::memset(machine.vdc.vscreen, 0x3C, FB_SIZE);
    std::memset(machine.vdc.col, 0x3C, FB_SIZE);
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
        for (int i = 0; i < KEY_MAX; i++) key[i] = 0;
        key[KEY_RIGHT] = 1;  // the face walks toward the diamond
        run_frames(30);
        // Stop between two instructions in the middle of a frame's display
        // part, where a band is half drawn.
        while (machine.bus.master_clk < 2500) exec(machine);
    }
    void TearDown() override {
        for (int i = 0; i < KEY_MAX; i++) key[i] = 0;
    }
};

TEST_F(SaveStateTest, LoadBringsBackTheMachineAndTheFramesThatFollow) {
    const std::vector<uint8_t> saved = encode_state();
    const uint64_t at_save = machine_hash();

    run_frames(40);
    const uint64_t after = machine_hash();
    ASSERT_NE(after, at_save) << "the frames run must change the machine";

    scramble_machine();
    EXPECT_EQ(decode_state(saved), "");
    EXPECT_EQ(machine_hash(), at_save);
    run_frames(40);
    EXPECT_EQ(machine_hash(), after);
}

TEST_F(SaveStateTest, SaveAndLoadThroughAFileWithTheirMessages) {
    const std::string path = temp_path("good.state");
    const uint64_t at_save = machine_hash();
    EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(save_state(path)); }), "State saved to " + path + "\n");
    struct stat st;
    EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0) << "the temporary file is renamed away";

    run_frames(5);
    EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(load_state(path)); }), "State loaded from " + path + "\n");
    EXPECT_EQ(machine_hash(), at_save);
    std::remove(path.c_str());
}

TEST_F(SaveStateTest, BadFilesAreRefusedAndTheMachineIsUnchanged) {
    const std::vector<uint8_t> good = encode_state();
    // The same machine saved under a cartridge one byte different.
    machine.rom.rom2[CART_BASE + 100] ^= 0xFF;
    const std::vector<uint8_t> other_cart = encode_state();
    machine.rom.rom2[CART_BASE + 100] ^= 0xFF;
    run_frames(3);  // the running machine is no longer the saved one
    const uint64_t running = machine_hash();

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
        {"another format version", with(8, 0x04), "format version 6, this program reads versions 1 to 2"},
        {"not a state file at all", std::vector<uint8_t>(good.size(), 'x'), "not a state file"},
        {"made with another cartridge", other_cart, "made with another BIOS or cartridge"},
    };
    const std::string path = temp_path("bad.state");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(path, c.bytes);
        EXPECT_EQ(capture_stdout([&] { EXPECT_FALSE(load_state(path)); }),
                  "Could not load the state from " + path + ": " + c.reason + "\n");
        EXPECT_EQ(machine_hash(), running);
    }
    std::remove(path.c_str());

    // Not files at all.
    const std::string dir = temp_path("dir.state");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string missing = temp_path("missing.state");
    for (const auto& [file, reason] : {std::pair<std::string, std::string>{dir, "not a regular file"},
                                       {missing, "No such file or directory"}}) {
        // A lambda cannot capture a structured binding before C++20: a copy.
        const std::string p = file;
        SCOPED_TRACE(p);
        EXPECT_EQ(capture_stdout([&] { EXPECT_FALSE(load_state(p)); }),
                  "Could not load the state from " + p + ": " + reason + "\n");
        EXPECT_EQ(machine_hash(), running);
    }
    rmdir(dir.c_str());
}

TEST_F(SaveStateTest, FailedSaveKeepsThePreviousState) {
    const std::string path = temp_path("kept.state");
    capture_stdout([&] { save_state(path); });
    const std::vector<uint8_t> before = read_file(path);
    ASSERT_FALSE(before.empty());

    // The temporary file cannot be made: a folder stands in its place.
    run_frames(2);
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
    const std::string out = capture_stdout([&] { EXPECT_FALSE(save_state(path)); });
    EXPECT_EQ(out.rfind("Could not save the state to " + path + ": ", 0), 0u) << out;
    EXPECT_EQ(read_file(path), before);
    rmdir((path + ".tmp").c_str());

    // A save into a folder that does not exist says so too.
    const std::string nowhere = temp_path("no/such/folder.state");
    EXPECT_EQ(capture_stdout([&] { EXPECT_FALSE(save_state(nowhere)); }),
              "Could not save the state to " + nowhere + ": No such file or directory\n");
    std::remove(path.c_str());
}

TEST_F(SaveStateTest, F2AndF3ActOncePerPress) {
    const std::string cart = temp_path("keys.bin");
    init_savestate(cart);
    const std::string path = cart + ".state";
    EXPECT_EQ(path, state_path_for(cart));
    key[KEY_RIGHT] = 0;

    key[KEY_F2] = 1;
    const uint64_t at_save = machine_hash();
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
    EXPECT_EQ(machine_hash(), at_save);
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
    ASSERT_EQ(decode_state(old), "");
    EXPECT_EQ(machine.bus.frame, 31) << "the frame start at which F2 was seen";
    EXPECT_EQ(machine.sound.sound_clock, 0) << "a file from before the sound clock starts it at 0";
    const uint64_t at_load = machine_hash();
    run_frames(10);
    const uint64_t after = machine_hash();
    EXPECT_NE(after, at_load);
    ASSERT_EQ(decode_state(old), "");
    EXPECT_EQ(machine_hash(), at_load);
    run_frames(10);
    EXPECT_EQ(machine_hash(), after) << "the loaded machine runs on the same way each time";
}
