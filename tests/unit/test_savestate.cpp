// Save states: a state taken mid-game brings back exactly the machine that
// was saved, and every damaged, foreign or unreadable file is refused with
// its reason while the running machine stays as it was.
#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu.h"
#include "keyboard.h"
#include "machine.h"
#include "main.h"
#include "out_file.h"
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
    for (auto v : {acc, cy, ac, f0, f1, bs, psw, sp, reg_pnt, irq_ex, xirq_en, tirq_en, timer, timer_on, count_on,
                   t_flag, t0, p1, p2, y_latch, x_latch, state, stick1})
        x.add(v);
    for (auto v : {pc, lastpc, A11, A11ff}) x.add(v);
    for (auto v : {clk, sound_IRQ, master_clk, h_clk, frame, master_count, last_line, clip_low, clip_high}) x.add(v);
    x.add(intRAM, sizeof intRAM);
    x.add(extRAM, sizeof extRAM);
    x.add(VDCwrite, sizeof VDCwrite);
    x.add(coltab, sizeof coltab);
    x.add(vscreen, FB_SIZE);
    x.add(col, FB_SIZE);
    x.add(rom);
    return x.h;
}

// Every field the hash covers set to a value no running machine holds
// together, so that a load that leaves one out cannot match by chance.
void scramble_machine() {
    for (uint8_t* v : {&acc, &cy, &ac, &f0, &f1, &bs, &psw, &sp, &reg_pnt, &irq_ex, &xirq_en, &tirq_en, &timer,
                       &timer_on, &count_on, &t_flag, &t0, &p1, &p2, &y_latch, &x_latch, &state, &stick1})
        *v = 0xA5;
    for (uint16_t* v : {&pc, &lastpc, &A11, &A11ff}) *v = 0x5A5A;
    for (int32_t* v : {&clk, &sound_IRQ, &master_clk, &h_clk, &frame, &master_count, &last_line, &clip_low,
                       &clip_high})
        *v = 0x5A5A5A;
    std::memset(intRAM, 0x3C, sizeof intRAM);
    std::memset(extRAM, 0x3C, sizeof extRAM);
    std::memset(VDCwrite, 0x3C, sizeof VDCwrite);
    std::memset(coltab, 0x3C, sizeof coltab);
    std::memset(vscreen, 0x3C, FB_SIZE);
    std::memset(col, 0x3C, FB_SIZE);
    rom = rom3;
}

void run_frames(int n) {
    const int32_t until = frame + n;
    while (frame != until) exec();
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
        for (uint8_t* image : {rom1, rom2, rom3, rom4}) std::memcpy(image, bios.data(), bios.size());
        // The demo: two banks, the grid, characters, quads, sprites moved by
        // controller 1 and a collision that changes the background.
        capture_stdout([] { load_cart(rom_path("demo.bin").c_str()); });
        ASSERT_EQ(app_data.bank, 2);
        init_cpu();
        init_system();
        for (int i = 0; i < KEY_MAX; i++) key[i] = 0;
        key[KEY_RIGHT] = 1;  // the face walks toward the diamond
        run_frames(30);
        // Stop between two instructions in the middle of a frame's display
        // part, where a band is half drawn.
        while (master_clk < 2500) exec();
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
    EXPECT_NE(stat(temp_name(path).c_str(), &st), 0) << "the temporary file is renamed away";

    run_frames(5);
    EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(load_state(path)); }), "State loaded from " + path + "\n");
    EXPECT_EQ(machine_hash(), at_save);
    std::remove(path.c_str());
}

TEST_F(SaveStateTest, BadFilesAreRefusedAndTheMachineIsUnchanged) {
    const std::vector<uint8_t> good = encode_state();
    // The same machine saved under a cartridge one byte different.
    rom2[CART_BASE + 100] ^= 0xFF;
    const std::vector<uint8_t> other_cart = encode_state();
    rom2[CART_BASE + 100] ^= 0xFF;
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
        {"another format version", with(8, 0x03), "format version 2, this program reads version 1"},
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
        EXPECT_EQ(machine_hash(), running);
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
