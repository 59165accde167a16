// The libretro core through the test frontend: its pictures and samples
// against the headless program's PNG and WAV for the same cartridge and
// input, its save states, and what it does with bad content.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend.h"

namespace {

// The build's paths (tests/CMakeLists.txt).
std::string env(const char* name) {
    const std::string n = name;
    // These names are macros fixed at compile time, not variables of the process environment. Any
    // name other than the first three gives the version.
    return n == "ZORVIC_CORE" ? ZORVIC_CORE : n == "ZORVIC_BIN" ? ZORVIC_BIN : n == "ZORVIC_ROMS" ? ZORVIC_ROMS : ZORVIC_VERSION;
}

std::vector<uint8_t> read_file(const std::string& path) {
    // A file that cannot be opened gives an empty vector, not an error; as a cartridge, that is
    // refused by the load.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string rom(const std::string& name) { return env("ZORVIC_ROMS") + "/" + name; }

// One scripted change of the input at the start of a frame, given as the
// frontend sees it and by its name in a headless timeline.
struct Event {
    // Matches the frame counter of run and record, which starts at 1 after a load.
    int frame;
    bool press;
    int port;      // 0, 1: a joypad button; -1: a keyboard key
    unsigned id;   // RETRO_DEVICE_ID_JOYPAD_* or RETROK_*
    // Goes into the headless timeline alone, as id goes to the core alone. The two have to mean
    // the same control, or the runs being compared get different input.
    const char* name;
};

// Stays empty, with width 0, when the headless run fails. A test that compares pictures checks the
// width first, so that an empty reference cannot pass as equal.
struct Reference {
    std::vector<uint32_t> picture;  // XRGB, from the PNG
    unsigned width = 0, height = 0;
    std::vector<uint8_t> samples;   // the WAV's
};

// The headless program on the same cartridge and timeline.
Reference headless(const std::string& cart, int frames, const std::vector<Event>& events, bool scanlines = false) {
    // The process id keeps test programs running side by side out of each other's files.
    const std::string dir = testing::TempDir() + "zorvic_core_" + std::to_string(getpid());
    std::system(("mkdir -p " + dir).c_str());
    {
        // The inner block closes the stream, so the timeline is on disk before the program starts.
        std::ofstream t(dir + "/keys.txt");
        for (const Event& e : events) t << e.frame << (e.press ? " press " : " release ") << e.name << "\n";
    }
    const std::string cmd = "cd '" + env("ZORVIC_ROMS") + "' && '" + env("ZORVIC_BIN") + "' '" + cart +
                            "' -headless -frames=" + std::to_string(frames) + " -input=" + dir + "/keys.txt -png=" +
                            dir + "/f.png -wav=" + dir + "/f.wav" + (scanlines ? " -scanlines" : "") + " >/dev/null";
    Reference r;
    if (std::system(cmd.c_str()) != 0) return r;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, (dir + "/f.png").c_str())) {
        // On a little-endian machine the bytes B, G, R, A read as one uint32_t 0xAARRGGBB. Masking
        // off the alpha below leaves the XRGB value the core's pixels are compared with.
        image.format = PNG_FORMAT_BGRA;
        r.width = image.width;
        r.height = image.height;
        r.picture.resize(static_cast<size_t>(image.width) * image.height);
        png_image_finish_read(&image, nullptr, r.picture.data(), 0, nullptr);
        for (uint32_t& p : r.picture) p &= 0xFFFFFF;
    }
    SF_INFO info{};
    if (SNDFILE* f = sf_open((dir + "/f.wav").c_str(), SFM_READ, &info)) {
        // Sized by frames and read as raw bytes, which fits a mono WAV of 8 bits: one byte for
        // each frame.
        r.samples.resize(static_cast<size_t>(info.frames));
        sf_read_raw(f, r.samples.data(), info.frames);
        sf_close(f);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return r;
}

void apply(Frontend& f, const std::vector<Event>& events, int frame) {
    for (const Event& e : events) {
        // The whole list is scanned for each frame, so it need not be sorted; events of the same
        // frame take effect in list order.
        if (e.frame != frame) continue;
        if (e.port >= 0) {
            const uint16_t bit = static_cast<uint16_t>(1u << e.id);
            // Other buttons keep their state: with Up (bit 0x10) held, pressing Left (id 6, bit
            // 0x40) gives 0x50, and releasing Up then leaves 0x40.
            f.pads[e.port] = e.press ? (f.pads[e.port] | bit) : (f.pads[e.port] & ~bit);
        } else if (e.press) {
            f.keys.push_back(e.id);
        } else {
            // Removes every copy of the key, so one release undoes repeated presses.
            f.keys.erase(std::remove(f.keys.begin(), f.keys.end(), e.id), f.keys.end());
        }
    }
}

// Frames first..last through the core, the input applied before each.
void run(Frontend& f, int first, int last, const std::vector<Event>& events = {}) {
    // The core does not see k; it merely selects the events. A caller that loads a cartridge again
    // starts from 1 to replay a script from its beginning.
    for (int k = first; k <= last; k++) {
        apply(f, events, k);
        f.run();
    }
}

// GoogleTest builds a new fixture for each test, so each starts with a newly opened core, no
// cartridge, no input held and an empty log.
class CoreTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(f.open(env("ZORVIC_CORE"), error)) << error;
    }
    void TearDown() override { f.close(); }
    // A failed ASSERT_TRUE leaves this helper and not the test that called it, so the test goes on
    // with the failure recorded.
    void load(const std::string& name) { ASSERT_TRUE(f.load(read_file(rom(name)), name.c_str())) << name; }
    std::vector<uint8_t> state() {
        std::vector<uint8_t> s(f.serialize_size());
        EXPECT_TRUE(f.serialize(s.data(), s.size()));
        return s;
    }
    Frontend f;
};

// Input on both joypads and the keyboard, into the cartridge that shows
// what it reads from the matrix and the controllers right after each
// vertical blank, where a frame's input change shows first.
const std::vector<Event> INPUT_SCRIPT = {
    {3, true, 0, RETRO_DEVICE_ID_JOYPAD_UP, "Up"},
    {5, true, 1, RETRO_DEVICE_ID_JOYPAD_B, "Space"},
    {6, true, -1, RETROK_k, "K"},
    {8, false, 0, RETRO_DEVICE_ID_JOYPAD_UP, "Up"},
    {8, true, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "Left"},
    {9, true, 1, RETRO_DEVICE_ID_JOYPAD_RIGHT, "D"},
    {9, true, -1, RETROK_5, "5"},
    {11, false, -1, RETROK_k, "K"},
    {11, true, 0, RETRO_DEVICE_ID_JOYPAD_B, "RShift"},
};

// Each case runs the same cartridge, frame count and events through both programs and compares the
// last picture pixel by pixel. The frame counts stop right after an input change, so input that
// arrives a frame early or late would show.
TEST_F(CoreTest, PicturesAreTheHeadlessPicturesOfTheSameFrames) {
    struct Case {
        const char* cart;
        int frames;
        const std::vector<Event>* events;
    };
    const Case cases[] = {
        {"tests/input.bin", 7, &INPUT_SCRIPT},   // the keyboard and controller 2 just changed
        {"tests/input.bin", 9, &INPUT_SCRIPT},   // a release and presses in one frame
        {"tests/input.bin", 12, &INPUT_SCRIPT},
        {"tests/hello.bin", 40, nullptr},        // a new picture every frame
        {"demo.bin", 60, nullptr},
    };
    const std::vector<Event> none;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cart) + ", frame " + std::to_string(c.frames));
        const std::vector<Event>& events = c.events ? *c.events : none;
        const Reference want = headless(rom(c.cart), c.frames, events);
        // Also catches a failed headless run, whose empty picture would make the loop below
        // compare nothing.
        ASSERT_EQ(want.width, 320u);
        // All cases share one Frontend, and buttons held at the end of one would otherwise be down
        // from the start of the next.
        f.pads[0] = f.pads[1] = 0;
        f.keys.clear();
        f.frames_shown = 0;
        load(c.cart);
        run(f, 1, c.frames, events);
        ASSERT_EQ(f.width, 320u);
        ASSERT_EQ(f.height, 200u);
        // One video callback for each run, duplicates included.
        EXPECT_EQ(f.frames_shown, c.frames);
        size_t differ = 0;
        // Counted first and checked once, so a wrong picture gives one failure and not thousands.
        for (size_t i = 0; i < want.picture.size(); i++) differ += f.picture[i] != want.picture[i];
        EXPECT_EQ(differ, 0u) << "pixels differ";
    }
}

TEST_F(CoreTest, SoundIsLeadSilenceThenTheHeadlessSamplesAtTheirShare) {
    const int frames = 100;
    load("tests/sound.bin");
    run(f, 1, frames);
    // The headless run of one frame more has rendered the buffers of all
    // the core's vertical blanks.
    const Reference want = headless(rom("tests/sound.bin"), frames + 1, {});
    const size_t out = f.samples.size() / 2;
    // At 20000 samples a second and 60 frames a second a frame is worth 333 1/3 samples; 100
    // frames make 100000 / 3 = 33333.
    ASSERT_EQ(out, 1000u * frames / 3) << "floor(1000 k / 3) samples after k frames";
    // The comparison needs out - 1152 reference samples. Adding on the left avoids an unsigned
    // subtraction that could wrap.
    ASSERT_GE(want.samples.size() + 1152, out);
    size_t loud = 0;
    for (size_t i = 0; i < out; i++) {
        // The core's stream starts with 1152 zero samples, so its sample 1152 is the headless
        // sample 0. An 8-bit value v becomes v * 128: 255 gives 32640, which still fits 16 bits.
        const int v = i < 1152 ? 0 : want.samples[i - 1152] * 128;
        ASSERT_EQ(f.samples[2 * i], v) << "sample " << i;
        ASSERT_EQ(f.samples[2 * i + 1], v) << "sample " << i << ", right";
        loud += v != 0;
    }
    // Without this, two silent streams would pass as equal.
    EXPECT_GT(loud, 1000u) << "the cartridge plays";

    // Each frame's share: 333, 333, 334, ...
    f.samples.clear();
    f.run();
    // The difference of two running totals: 101000 / 3 = 33666, less 33333, leaves 333 for frame
    // 101.
    EXPECT_EQ(f.samples.size() / 2, 1000u * (frames + 1) / 3 - 1000u * frames / 3);
}

// Frames 5 to 14 are recorded twice, first straight on from the point of saving and then after the
// state is loaded back. Anything that affects picture or sound but is left out of the state would
// make the two differ.
TEST_F(CoreTest, ALoadedStateGivesTheSameFramesAgain) {
    load("tests/input.bin");
    run(f, 1, 4, INPUT_SCRIPT);
    const std::vector<uint8_t> saved = state();
    EXPECT_EQ(saved.size(), f.serialize_size());
    auto record = [&] {
        std::vector<std::vector<uint32_t>> pictures;
        f.samples.clear();
        // The held input belongs to the frontend and not to the saved state. Both recordings
        // therefore start with everything released, although the script has Up held since frame 3.
        f.pads[0] = f.pads[1] = 0;
        f.keys.clear();
        for (int k = 5; k <= 14; k++) {
            apply(f, INPUT_SCRIPT, k);
            f.run();
            pictures.push_back(f.picture);
        }
        return std::make_pair(pictures, f.samples);
    };
    const auto first = record();
    ASSERT_TRUE(f.unserialize(saved.data(), saved.size()));
    const auto second = record();
    EXPECT_TRUE(first.first == second.first) << "pictures";
    EXPECT_TRUE(first.second == second.second) << "samples";
    EXPECT_EQ(state().size(), saved.size()) << "one size for every state";
}

// Each bad state is offered to a running machine. It has to be refused with its own reason in the
// log, and the machine's state must be the same bytes as before.
TEST_F(CoreTest, DamagedOrForeignStatesAreRefusedAndTheMachineIsUnchanged) {
    load("demo.bin");
    run(f, 1, 3);
    const std::vector<uint8_t> other = state();
    load("tests/hello.bin");
    run(f, 1, 5);
    const std::vector<uint8_t> good = state();
    run(f, 6, 8);
    // Three frames later than good, so a refused state that was partly taken over would show as a
    // change.
    const std::vector<uint8_t> running = state();
    auto flipped = [&](size_t at) {
        std::vector<uint8_t> b = good;
        b[at] ^= 0x10;
        return b;
    };
    // The machine's part is the state's last: its section tag, version and
    // length, the bank image first and the sound clock (32 bits) last.
    const char tag[] = "MCHN";
    // search returns the end when the tag is not there, so machine would equal the size and the
    // next check would stop the test.
    const size_t machine = static_cast<size_t>(std::search(good.begin(), good.end(), tag, tag + 4) - good.begin());
    ASSERT_LT(machine, good.size());
    // Overwrites bytes in a copy of good and keeps its length, so the state gets past the size
    // check and reaches the check meant for it.
    auto set = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    // The core's own part, between its 24-byte header and the machine's.
    const std::vector<uint8_t> core_part = set(24, std::vector<uint8_t>(machine - 24, 0xFF));
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    struct Case {
        const char* why;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // Offsets from the tag: 4 bytes of tag, 2 of version and 4 of length put the bank image at
    // machine + 10. Numbers are little-endian, so {0x80, 0x0D, 0, 0} is 0x0D80 = 3456 and {3, 0}
    // is version 3. A change to the format has to be followed here.
    const Case cases[] = {
        {"made with another cartridge", other, "another BIOS or cartridge"},
        {"the magic", flipped(0), "not a state of this core"},
        {"the version", flipped(8), "another format version"},
        {"the core's own part", core_part, "a damaged state (more samples waiting than a frame leaves)"},
        {"a bank image a 2 KB cartridge has not", set(machine + 10, {0xFF}), "a damaged state (image is 255)"},
        {"the sound clock at a whole buffer", set(good.size() - 4, {0x80, 0x0D, 0, 0}), "a damaged state (sound_clock is 3456)"},
        {"the machine's part of another version", set(machine + 4, {3, 0}),
         "a state the machine cannot read (machine section version 3"},
        {"a byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), "another size"},
        {"a byte too many", longer, "another size"},
        {"nothing", {}, "another size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        f.log.clear();
        EXPECT_FALSE(f.unserialize(c.bytes.data(), c.bytes.size()));
        // The log was cleared for this case, so exactly one line may give the reason.
        EXPECT_EQ(f.logged(c.reason), 1) << (f.log.empty() ? "no log line" : f.log.back());
        EXPECT_TRUE(state() == running) << "the machine changed";
    }
    // The undamaged state still loads, so the refusals above come from the damage and have not
    // spoiled the core.
    EXPECT_TRUE(f.unserialize(good.data(), good.size()));
}

TEST_F(CoreTest, BadContentFailsTheLoadWithoutACrash) {
    // 3000 bytes is above 2048 and is neither 4096 nor 8192.
    const std::vector<uint8_t> odd(3000, 0);
    f.log.clear();
    EXPECT_FALSE(f.load(odd, "odd.bin"));
    EXPECT_EQ(f.logged("odd.bin: unsupported (3000 bytes; a cartridge image is at most 2048 bytes, or exactly 4096 or 8192)"), 1);
    EXPECT_FALSE(f.load(std::vector<uint8_t>(16384, 0)));
    EXPECT_FALSE(f.load({}, "empty.bin"));
    EXPECT_FALSE(f.load_game(nullptr));
    retro_game_info no_data{"missing.bin", nullptr, 0, nullptr};
    EXPECT_FALSE(f.load_game(&no_data));
    // From the empty image, the null game and the game without data; the 16384-byte image is not
    // among them.
    EXPECT_EQ(f.logged("No cartridge"), 3);
    // Nothing loaded: every call is harmless.
    f.run();
    std::vector<uint8_t> s(f.serialize_size());
    EXPECT_FALSE(f.serialize(s.data(), s.size()));
    EXPECT_FALSE(f.unserialize(s.data(), s.size()));
    EXPECT_EQ(f.get_memory_data(RETRO_MEMORY_SYSTEM_RAM), nullptr);
    f.reset();
    // The run above had no cartridge, so not even a duplicate frame was handed over.
    EXPECT_EQ(f.frames_shown, 0);
}

TEST_F(CoreTest, TwoLoadAndUnloadCyclesInOneProcess) {
    std::vector<uint32_t> pictures[2];
    for (auto& p : pictures) {
        load("tests/hello.bin");
        run(f, 1, 25);
        // A copy, since the next round's frames overwrite f.picture.
        p = f.picture;
        f.unload_game();
        f.close();
        std::string error;
        // Leaves a core open for the next round, for the loads after the loop and for TearDown.
        ASSERT_TRUE(f.open(env("ZORVIC_CORE"), error)) << error;
    }
    EXPECT_TRUE(pictures[0] == pictures[1]);
    // And twice in one open: the second load starts from power-on.
    load("tests/hello.bin");
    run(f, 1, 10);
    load("tests/hello.bin");
    // The second load follows 10 frames with no unload between. Anything left over from them would
    // make frame 25 differ from the one a new core gave.
    run(f, 1, 25);
    EXPECT_TRUE(f.picture == pictures[0]);
}

TEST_F(CoreTest, TheBiosComesFromTheSystemDirectoryOrIsTheBuiltInOne) {
    load("demo.bin");
    EXPECT_EQ(f.logged("BIOS: the built-in open BIOS"), 1);
    run(f, 1, 30);
    const std::vector<uint32_t> built_in = f.picture;
    // The open BIOS from the build, named by the system directory.
    f.system_dir = env("ZORVIC_ROMS");
    f.log.clear();
    load("demo.bin");
    EXPECT_EQ(f.logged("BIOS: " + f.system_dir + "/zorvicrom.bin"), 1);
    run(f, 1, 30);
    // Both runs used the same open BIOS, once built in and once from the file, so frame 30 has to
    // be the same.
    EXPECT_TRUE(f.picture == built_in);
}

TEST_F(CoreTest, ARunawayStopsTheMachineUntilAReset) {
    // Nothing but NOPs: the program counter runs off the cartridge.
    load("demo.bin");
    const std::vector<uint8_t> blank(2048, 0);
    ASSERT_TRUE(f.load(blank, "blank.bin"));
    f.log.clear();
    run(f, 1, 5);
    // The log covers all five frames, so a message repeated on each frame would count more than
    // once.
    EXPECT_EQ(f.logged("past the cartridge's end"), 1) << "logged once";
    EXPECT_EQ(f.logged("Stopped: the program counter reached c01, past the cartridge's end (last instruction at c00)"), 1)
        << (f.log.empty() ? "" : f.log.back());
    // The machine's RAMs as the memory map shows them: the stack and the
    // registers in the internal RAM move with any instruction.
    auto rams = [&] {
        std::vector<uint8_t> r;
        for (const retro_memory_descriptor& d : f.memory) {
            const auto* p = static_cast<const uint8_t*>(d.ptr);
            r.insert(r.end(), p, p + d.len);
        }
        return r;
    };
    // Taken after the stop. Five more frames must leave these bytes as they are.
    const std::vector<uint8_t> stopped = rams();
    const std::vector<uint32_t> picture = f.picture;
    EXPECT_FALSE(state().empty()) << "a stopped machine still serializes";
    run(f, 6, 10);
    EXPECT_EQ(f.logged("past the cartridge's end"), 1);
    EXPECT_TRUE(rams() == stopped) << "no instruction runs";
    EXPECT_TRUE(f.picture == picture);
    // The frames of both runs, 5 + 5: a stopped machine still calls the video callback on every
    // run.
    EXPECT_EQ(f.frames_shown, 10);
    // 20000 / 3 = 6666 values, that is 3333 left and right pairs for 10 frames.
    EXPECT_EQ(f.samples.size(), 2u * 1000 * 10 / 3) << "the stream goes on";
    f.reset();
    run(f, 1, 5);
    // The log has not been cleared since the first stop, so the second one makes two.
    EXPECT_EQ(f.logged("past the cartridge's end"), 2) << "after the reset it runs, and runs away, again";
}

TEST_F(CoreTest, ScanlinesOptionAnnouncesTheGeometryAndShowsTheScanlinePicture) {
    load("tests/hello.bin");
    run(f, 1, 10);
    f.scanlines = "on";
    // Changing the text is not enough: the core learns of it through GET_VARIABLE_UPDATE, which
    // reports this flag.
    f.option_changed = true;
    run(f, 11, 20);
    EXPECT_EQ(f.geometry.base_width, 640u);
    EXPECT_EQ(f.geometry.base_height, 480u);
    ASSERT_EQ(f.width, 640u);
    // The headless run has scanlines from its first frame, the core from frame 11. Frame 20
    // matches as long as the option alters how a picture is shown and not how the machine runs.
    const Reference want = headless(rom("tests/hello.bin"), 20, {}, true);
    ASSERT_EQ(want.width, 640u);
    EXPECT_TRUE(f.picture == want.picture);
    f.scanlines = "off";
    f.option_changed = true;
    // One frame is enough for both the new geometry and the smaller picture.
    f.run();
    EXPECT_EQ(f.geometry.base_width, 320u);
    EXPECT_EQ(f.width, 320u);
}

TEST_F(CoreTest, InfoRegionMemoryAndCheats) {
    EXPECT_EQ(f.api_version(), RETRO_API_VERSION);
    retro_system_info info{};
    f.get_system_info(&info);
    EXPECT_STREQ(info.library_name, "Zorvic");
    EXPECT_STREQ(info.library_version, env("ZORVIC_VERSION").c_str());
    EXPECT_STREQ(info.valid_extensions, "bin");
    EXPECT_FALSE(info.need_fullpath);
    retro_system_av_info av{};
    f.get_system_av_info(&av);
    EXPECT_EQ(av.timing.fps, 60.0);
    EXPECT_EQ(av.timing.sample_rate, 20000.0);
    EXPECT_EQ(av.geometry.base_width, 320u);
    EXPECT_EQ(f.get_region(), unsigned{RETRO_REGION_NTSC});
    EXPECT_FALSE(f.load_game_special(0, nullptr, 0));

    load("demo.bin");
    run(f, 1, 30);
    auto* ram = static_cast<uint8_t*>(f.get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    ASSERT_NE(ram, nullptr);
    EXPECT_EQ(f.get_memory_size(RETRO_MEMORY_SYSTEM_RAM), 256u);
    EXPECT_EQ(f.get_memory_size(RETRO_MEMORY_SAVE_RAM), 0u);
    ASSERT_EQ(f.memory.size(), 2u);
    // The memory map and retro_get_memory_data have to lead to the same bytes.
    EXPECT_EQ(f.memory[0].ptr, ram);
    EXPECT_EQ(f.memory[0].len, 256u);
    EXPECT_EQ(f.memory[0].flags & RETRO_MEMDESC_SYSTEM_RAM, RETRO_MEMDESC_SYSTEM_RAM);
    EXPECT_EQ(f.memory[1].len, 64u);
    // The RAM seen is the machine's: a change shows in the state.
    const std::vector<uint8_t> before = state();
    // Writes straight into the core's memory, with no frame run between the two states, so the
    // difference can come from this byte alone.
    ram[0x7F] ^= 0xFF;
    EXPECT_FALSE(state() == before);

    f.log.clear();
    f.cheat_set(0, true, "7F:00");
    f.cheat_set(1, true, "7E:01");
    // Two cheats but one line: the core says it once and not for each call.
    EXPECT_EQ(f.logged("Cheats are not supported"), 1);
    f.cheat_reset();
}

// Compares frame 6 without input, with Up pressed on a port set to none, and with Up on a joypad
// again. The device setting is made before each load and has to outlast it.
TEST_F(CoreTest, AJoypadPortSetToNoneIsIgnored) {
    const std::vector<Event> up = {{2, true, 0, RETRO_DEVICE_ID_JOYPAD_UP, "Up"}};
    load("tests/input.bin");
    run(f, 1, 6);
    const std::vector<uint32_t> idle = f.picture;
    f.set_controller_port_device(0, RETRO_DEVICE_NONE);
    load("tests/input.bin");
    run(f, 1, 6, up);
    EXPECT_TRUE(f.picture == idle);
    f.set_controller_port_device(0, RETRO_DEVICE_JOYPAD);
    load("tests/input.bin");
    // Up is still held from the run before; released here, it is pressed at frame 2 again as the
    // script says.
    f.pads[0] = 0;
    run(f, 1, 6, up);
    // The counterpart of the check above: Up does change this picture, so the equal one shows that
    // the port was ignored.
    EXPECT_FALSE(f.picture == idle);
}

}  // namespace
