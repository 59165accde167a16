// The sound generator: the samples of one buffer from the VDC's sound
// registers, the sound interrupt and its latch, and the stream's life cycle.
#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio.h"
#include "cpu.h"
#include "test_machine.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

constexpr uint8_t P1_VDC = 0x37;  // bits 3 and 6 clear: bus reads reach the VDC

struct Run {
    uint8_t value;
    int length;
};

// Expands runs of equal samples into a whole buffer.
std::vector<uint8_t> expand(std::initializer_list<Run> runs) {
    std::vector<uint8_t> out;
    for (const Run& r : runs) out.insert(out.end(), r.length, r.value);
    return out;
}

// Prints where two buffers first differ, instead of 1152 lines.
::testing::AssertionResult same_samples(const std::vector<uint8_t>& want, const uint8_t* got) {
    if (want.size() != static_cast<size_t>(SOUND_BUFFER_SAMPLES))
        return ::testing::AssertionFailure() << "expected buffer has " << want.size() << " samples";
    for (int j = 0; j < SOUND_BUFFER_SAMPLES; j++) {
        if (want[j] != got[j])
            return ::testing::AssertionFailure()
                   << "sample " << j << " is " << int{got[j]} << ", expected " << int{want[j]};
    }
    return ::testing::AssertionSuccess();
}

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        machine.sound.sound_IRQ = 0;
        for (int a = 0xA0; a <= 0xAA; a++) machine.vdc.VDCwrite[a] = 0;
    }
    void set_sound(uint8_t control, uint8_t high, uint8_t mid, uint8_t low, uint8_t a0 = 0) {
        machine.vdc.VDCwrite[0xAA] = control;
        machine.vdc.VDCwrite[0xA7] = high;
        machine.vdc.VDCwrite[0xA8] = mid;
        machine.vdc.VDCwrite[0xA9] = low;
        machine.vdc.VDCwrite[0xA0] = a0;
    }
    // One buffer, surrounded by guard bytes that must stay untouched.
    std::vector<uint8_t> render() {
        std::vector<uint8_t> guarded(SOUND_BUFFER_SAMPLES + 2, 0x5A);
        audio_process(machine, guarded.data() + 1);
        EXPECT_EQ(guarded.front(), 0x5A) << "wrote before the buffer";
        EXPECT_EQ(guarded.back(), 0x5A) << "wrote past the buffer";
        return std::vector<uint8_t>(guarded.begin() + 1, guarded.end() - 1);
    }
};

struct SoundCase {
    const char* why;
    uint8_t control, high, mid, low;
    std::initializer_list<Run> samples;
    bool latch;  // with 0xA0 bit 2 set and the latch clear before the buffer
};

const SoundCase SOUND_CASES[] = {
    {"on at volume 0 is silent but still interrupts", 0x80, 0xFF, 0xFF, 0xFF, {{0, 1152}}, true},
    {"one bit at the slow rate lasts 21 samples", 0x8F, 0x00, 0x00, 0x01, {{240, 21}, {0, 1131}}, true},
    {"feedback brings the bit back every 24 bits", 0xCF, 0x00, 0x00, 0x01,
     {{240, 21}, {0, 483}, {240, 21}, {0, 483}, {240, 21}, {0, 123}}, true},
    {"two bits at the fast rate last 6 samples each", 0xAF, 0x00, 0x00, 0x03, {{240, 12}, {0, 1140}}, true},
    {"sound off: silence and no interrupt", 0x4F, 0xFF, 0xFF, 0xFF, {{0, 1152}}, false},
    {"24 set bits without feedback, then the empty pattern", 0x8F, 0xFF, 0xFF, 0xFF, {{240, 504}, {0, 648}}, true},
    {"the top byte plays last: bit 23 at samples 483..503", 0x8F, 0x80, 0x00, 0x00, {{0, 483}, {240, 21}, {0, 648}},
     true},
    {"middle byte bit 0 is pattern bit 8; volume 5 is level 80", 0xA5, 0x00, 0x01, 0x00, {{0, 48}, {80, 6}, {0, 1098}},
     true},
    {"fast feedback: period 144 samples, eight times per buffer", 0xE3, 0x80, 0x00, 0x00,
     {{0, 138}, {48, 6}, {0, 138}, {48, 6}, {0, 138}, {48, 6}, {0, 138}, {48, 6},
      {0, 138}, {48, 6}, {0, 138}, {48, 6}, {0, 138}, {48, 6}, {0, 138}, {48, 6}}, true},
    {"bit 4 of the control register is ignored", 0x9F, 0x00, 0x00, 0x01, {{240, 21}, {0, 1131}}, true},
};

TEST_F(AudioTest, BufferFollowsTheSoundRegisters) {
    for (const SoundCase& c : SOUND_CASES) {
        SCOPED_TRACE(c.why);
        set_sound(c.control, c.high, c.mid, c.low, 0x04);
        machine.sound.sound_IRQ = 0;
        const std::vector<uint8_t> want = expand(c.samples);

        std::vector<uint8_t> first = render();
        EXPECT_TRUE(same_samples(want, first.data()));
        EXPECT_EQ(machine.sound.sound_IRQ, c.latch ? 1 : 0);

        // The pattern is a copy: the registers keep what the CPU wrote and
        // the next buffer starts again from them, with a fresh bit counter.
        EXPECT_EQ(machine.vdc.VDCwrite[0xA7], c.high);
        EXPECT_EQ(machine.vdc.VDCwrite[0xA8], c.mid);
        EXPECT_EQ(machine.vdc.VDCwrite[0xA9], c.low);
        EXPECT_EQ(machine.vdc.VDCwrite[0xAA], c.control);
        std::vector<uint8_t> second = render();
        EXPECT_TRUE(same_samples(want, second.data())) << "second buffer";
    }
}

TEST_F(AudioTest, NoInterruptWithoutTheEnableBit) {
    set_sound(0xCF, 0xFF, 0xFF, 0xFF, 0xFB);  // every control bit but bit 2
    machine.cpu.xirq_en = 1;
    machine.cpu.pc = 0x123;
    render();
    EXPECT_EQ(machine.sound.sound_IRQ, 0);
    EXPECT_EQ(machine.cpu.pc, 0x123);
    EXPECT_EQ(machine.cpu.irq_ex, 0);
}

// The latch allows one request per buffer until the CPU reads the status
// register, which reports the latch in bit 2 and clears it.
TEST_F(AudioTest, LatchHoldsUntilStatusRead) {
    set_sound(0x8F, 0x00, 0x00, 0x01, 0x04);
    machine.cpu.xirq_en = 1;
    machine.cpu.pc = 0x123;

    render();
    EXPECT_EQ(machine.sound.sound_IRQ, 1);
    EXPECT_EQ(machine.cpu.pc, EXT_IRQ_VECTOR) << "the request enters the external interrupt";
    EXPECT_EQ(machine.cpu.irq_ex, 1);

    // As if the handler had returned without reading the status register.
    machine.cpu.irq_ex = 0;
    machine.cpu.pc = 0x123;
    render();
    EXPECT_EQ(machine.cpu.pc, 0x123) << "a second buffer before the status read requests nothing";
    EXPECT_EQ(machine.cpu.irq_ex, 0);

    machine.cpu.p1 = P1_VDC;
    EXPECT_EQ(ext_read(machine, 0xA1) & 0x04, 0x04) << "status bit 2 reports the latch";
    EXPECT_EQ(machine.sound.sound_IRQ, 0) << "the status read clears the latch";
    EXPECT_EQ(ext_read(machine, 0xA1) & 0x04, 0) << "a second status read reports it clear";

    render();
    EXPECT_EQ(machine.sound.sound_IRQ, 1);
    EXPECT_EQ(machine.cpu.pc, EXT_IRQ_VECTOR) << "after the read the next buffer requests again";
    EXPECT_EQ(machine.cpu.irq_ex, 1);
}

// The latch is set even when the CPU does not take the interrupt, so a
// program that polls the status register still sees it.
TEST_F(AudioTest, LatchSetWhenInterruptsAreDisabled) {
    set_sound(0x8F, 0x00, 0x00, 0x01, 0x04);
    machine.cpu.xirq_en = 0;
    machine.cpu.pc = 0x123;
    render();
    EXPECT_EQ(machine.sound.sound_IRQ, 1);
    EXPECT_EQ(machine.cpu.pc, 0x123);
    EXPECT_EQ(machine.cpu.irq_ex, 0);
}

TEST_F(AudioTest, InitWithSoundOffIsSilent) {
    app_data.sound_en = 0;
    machine.sound.sound_IRQ = 1;
    stream = nullptr;
    std::string out = capture_stdout(init_audio);
    EXPECT_EQ(out, "");
    EXPECT_EQ(machine.sound.sound_IRQ, 0) << "init_audio clears the latch";
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(app_data.sound_en, 0);
}

// What a listener on the generator receives, buffer by buffer.
std::vector<std::vector<uint8_t>> heard;
void listen(const uint8_t* samples, int count) { heard.emplace_back(samples, samples + count); }

// Started without a system driver, as the test program is: no device, no
// stream, no messages, and yet one buffer every frame for the listener,
// each with its interrupt request once the latch is cleared.
TEST_F(AudioTest, WithoutADeviceEveryFrameRendersOneBuffer) {
    app_data.sound_en = 1;
    stream = nullptr;
    heard.clear();
    sound_sink = listen;
    EXPECT_EQ(capture_stdout(init_audio), "");
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(app_data.sound_en, 1) << "sound stays emulated";
    set_sound(0xAF, 0x00, 0x00, 0x03, 0x04);
    const std::vector<uint8_t> want = expand({{240, 12}, {0, 1140}});
    for (int f = 0; f < 3; f++) {
        SCOPED_TRACE("frame " + std::to_string(f));
        machine.sound.sound_IRQ = 0;
        update_audio();
        ASSERT_EQ(heard.size(), static_cast<size_t>(f + 1));
        EXPECT_TRUE(same_samples(want, heard[f].data()));
        EXPECT_EQ(machine.sound.sound_IRQ, 1);
    }
    close_audio();
    machine.sound.sound_IRQ = 0;
    update_audio();
    EXPECT_EQ(heard.size(), 3u) << "closed: nothing more is rendered";
    EXPECT_EQ(machine.sound.sound_IRQ, 0);
    sound_sink = nullptr;
    app_data.sound_en = 0;
}

// A real stream on the library's silent driver, which starts the library's
// sound headless. (The timer module cannot be installed without a system
// driver, so init_audio itself is exercised by the end-to-end test.) A new
// stream on that driver has four free buffers and then none: nothing plays.
class AudioStreamTest : public AudioTest {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr), 0); }
    void SetUp() override {
        AudioTest::SetUp();
        app_data.sound_en = 1;
        stream = play_audio_stream(SOUND_BUFFER_SAMPLES, 8, FALSE, SOUND_RATE, 255, 128);
        ASSERT_NE(stream, nullptr);
    }
    void TearDown() override {
        close_audio();
        app_data.sound_en = 0;
    }
    // True when the stream's sample memory holds `want` somewhere.
    bool stream_holds(const std::vector<uint8_t>& want) const {
        const uint8_t* data = static_cast<const uint8_t*>(stream->samp->data);
        const uint8_t* end = data + stream->samp->len;
        return std::search(data, end, want.begin(), want.end()) != end;
    }
};

// Sound off: a frame's audio step makes no buffer and never sets the latch,
// whatever the registers say, even with a stream open and buffers free.
TEST_F(AudioStreamTest, UpdateWithSoundOffNeverInterrupts) {
    app_data.sound_en = 0;
    set_sound(0xAF, 0x00, 0x00, 0x03, 0x04);
    machine.cpu.xirq_en = 1;
    machine.cpu.pc = 0x123;
    for (int frame_no = 0; frame_no < 5; frame_no++) update_audio();
    EXPECT_EQ(machine.sound.sound_IRQ, 0);
    EXPECT_EQ(machine.cpu.pc, 0x123);
    EXPECT_FALSE(stream_holds(expand({{240, 12}, {0, 1140}}))) << "a buffer was rendered";
    machine.cpu.p1 = P1_VDC;
    EXPECT_EQ(ext_read(machine, 0xA1) & 0x04, 0);
}

TEST_F(AudioStreamTest, UpdateFillsAFreeBufferAndTheListenerHearsIt) {
    set_sound(0xAF, 0x00, 0x00, 0x03, 0x04);
    const std::vector<uint8_t> want = expand({{240, 12}, {0, 1140}});
    ASSERT_FALSE(stream_holds(want));
    heard.clear();
    sound_sink = listen;
    update_audio();
    sound_sink = nullptr;
    EXPECT_TRUE(stream_holds(want)) << "the rendered buffer was handed to the library";
    EXPECT_EQ(machine.sound.sound_IRQ, 1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(same_samples(want, heard[0].data()));
}

TEST_F(AudioStreamTest, NoFreeBufferMakesNoSoundAndNoInterrupt) {
    set_sound(0x8F, 0x00, 0x00, 0x01, 0x04);
    int filled = 0;
    // Take every free buffer; each one rendered sets the latch, cleared here
    // as a status read would.
    for (int tries = 0; tries < 16; tries++) {
        machine.sound.sound_IRQ = 0;
        update_audio();
        if (machine.sound.sound_IRQ == 0) break;
        filled++;
    }
    EXPECT_GT(filled, 0);
    EXPECT_LT(filled, 16) << "the silent driver never runs out of buffers";
    machine.sound.sound_IRQ = 0;
    update_audio();
    EXPECT_EQ(machine.sound.sound_IRQ, 0) << "a frame with no free buffer requests no interrupt";
}

TEST_F(AudioStreamTest, CloseStopsTheGeneratorAndTwiceIsHarmless) {
    set_sound(0x8F, 0x00, 0x00, 0x01, 0x04);
    close_audio();
    EXPECT_EQ(stream, nullptr);
    update_audio();
    EXPECT_EQ(machine.sound.sound_IRQ, 0) << "a closed stream renders nothing and requests nothing";
    close_audio();
    EXPECT_EQ(stream, nullptr);
    update_audio();
    EXPECT_EQ(machine.sound.sound_IRQ, 0);
}

}  // namespace
