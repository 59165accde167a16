// The sound generator. The VDC shifts a 24-bit pattern out of its sound
// registers one bit at a time and drives the speaker at a set volume while
// the bit is 1. Here a whole stream buffer is rendered at once, at the
// vertical blank, from the register values of that moment: the CPU is not
// running while a buffer is made, so there is no finer interleaving.
#include "audio.h"

#include <allegro.h>

#include <cstdio>
#include <cstring>

#include "cpu.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

AUDIOSTREAM* stream;  // the library's stream; null while sound is off or closed
SoundSink sound_sink;  // listener for every rendered buffer; null when none

namespace {

// Sound control register bits.
constexpr uint8_t SOUND_ON = 0x80;     // the generator plays
constexpr uint8_t SOUND_LOOP = 0x40;   // the shifted-out bit re-enters at bit 23
constexpr uint8_t SOUND_FAST = 0x20;   // 6 samples per bit instead of 21
constexpr uint8_t SOUND_VOLUME = 0x0F;

// A bit is held for HOLD + 1 samples: the counter runs up past HOLD, then
// the pattern shifts.
constexpr int HOLD_SLOW = 20;  // 21 samples, 1.05 ms at 20000 Hz
constexpr int HOLD_FAST = 5;   // 6 samples, 0.3 ms

constexpr int SAMPLE_BITS = 8;        // the library's unsigned 8-bit format
constexpr int STREAM_VOLUME = 255;
constexpr int STREAM_PAN = 128;       // centre
constexpr int MASTER_VOLUME = 200;    // digital and MIDI master volumes
constexpr char SOUND_OVERRIDE[] = "[sound]\nsound_bits = 8\n";  // the library's 8-bit output

bool without_device = false;  // open with no sound device: one buffer every frame
uint8_t own_buffer[SOUND_BUFFER_SAMPLES];  // where buffers go when there is no stream

}  // namespace

void init_audio() {
    sound_IRQ = 0;
    without_device = false;
    if (app_data.sound_en == 0) return;
    // Without a system driver the library has no timer and no sound driver
    // to offer; the generator runs for the listener alone.
    if (system_driver && system_driver->id == SYSTEM_NONE) {
        without_device = true;
        return;
    }

    // The timer module is only needed by the library's sound mixing, so it
    // is installed here and only when sound is wanted.
    install_timer();
    std::printf("Initializing sound system...\n");
    // The library's 16-bit output reaches the device shifted by half its
    // range, so a tone swings across the wrap between the two extremes and
    // silence sits far off the middle. Its 8-bit output arrives as mixed.
    // One voice plays, so it may have the full volume: the loudest level
    // then stays clear of the extremes and every volume step is heard.
    // An override, not a setting: the library would write a changed setting
    // back to the user's configuration file at exit.
    override_config_data(SOUND_OVERRIDE, sizeof SOUND_OVERRIDE - 1);
    set_volume_per_voice(0);
    if (install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) != 0) {
        std::printf("  ERROR: could not initialize sound card\n   %s\n", allegro_error);
        std::printf("  Sound system disabled\n");
        app_data.sound_en = 0;
        return;
    }
    std::printf("  Sound system initialized ok\n");
    const char* name = (digi_driver && digi_driver->name) ? digi_driver->name : "";
    std::printf("  Sound driver %s detected\n", name);
    set_volume(MASTER_VOLUME, MASTER_VOLUME);

    stream = play_audio_stream(SOUND_BUFFER_SAMPLES, SAMPLE_BITS, FALSE, SOUND_RATE, STREAM_VOLUME, STREAM_PAN);
    if (!stream) {
        std::printf("Error creating audio stream!\n");
        app_data.sound_en = 0;
    }
}

void reopen_audio() {
    if (app_data.sound_en == 0 || stream) return;
    // Headless there is no device to reopen: the generator goes on for the
    // listener alone, as init_audio set it up.
    if (system_driver && system_driver->id == SYSTEM_NONE) {
        without_device = true;
        return;
    }
    stream = play_audio_stream(SOUND_BUFFER_SAMPLES, SAMPLE_BITS, FALSE, SOUND_RATE, STREAM_VOLUME, STREAM_PAN);
}

void update_audio() {
    if (app_data.sound_en == 0) return;
    if (without_device) {
        audio_process(own_buffer);
        if (sound_sink) sound_sink(own_buffer, SOUND_BUFFER_SAMPLES);
        return;
    }
    if (!stream) return;
    // The library hands out a buffer only as fast as it plays them; most
    // frames get none and add no sound.
    void* buffer = get_audio_stream_buffer(stream);
    if (!buffer) return;
    audio_process(static_cast<uint8_t*>(buffer));
    if (sound_sink) sound_sink(static_cast<const uint8_t*>(buffer), SOUND_BUFFER_SAMPLES);
    free_audio_stream_buffer(stream);
}

void audio_process(uint8_t* buffer) {
    const uint8_t control = VDCwrite[VDC_SOUND];
    if (!(control & SOUND_ON)) {
        std::memset(buffer, 0, SOUND_BUFFER_SAMPLES);
        return;
    }
    const uint8_t level = static_cast<uint8_t>((control & SOUND_VOLUME) * 16);
    const bool loop = (control & SOUND_LOOP) != 0;
    const int hold = (control & SOUND_FAST) ? HOLD_FAST : HOLD_SLOW;

    // A local copy: the registers keep what the CPU wrote, and every buffer
    // starts again from them.
    uint32_t pattern = (uint32_t{VDCwrite[VDC_SHIFT_HIGH]} << 16) | (uint32_t{VDCwrite[VDC_SHIFT_MID]} << 8) |
                       VDCwrite[VDC_SHIFT_LOW];
    int count = 0;
    for (int j = 0; j < SOUND_BUFFER_SAMPLES; j++) {
        const uint32_t bit = pattern & 1;
        buffer[j] = bit ? level : 0;
        if (++count <= hold) continue;
        count = 0;
        pattern >>= 1;
        if (loop) pattern |= bit << 23;
        // One request per shift at most, and none while the latch is set:
        // the latch is only cleared by the CPU reading the status register,
        // which cannot happen inside a buffer.
        if ((VDCwrite[VDC_CONTROL] & CONTROL_SOUND_IRQ) && sound_IRQ == 0) {
            sound_IRQ = 1;
            ext_IRQ();
        }
    }
}

void close_audio() {
    without_device = false;
    if (!stream) return;
    stop_audio_stream(stream);
    stream = nullptr;
}
