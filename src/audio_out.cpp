// The window program's sound: the library's audio stream, and the buffers
// the machine's sound generator renders into it (or into a buffer of its
// own when there is no device).
#include "audio_out.h"

#include <allegro.h>

#include <cstdio>
#include <cstring>

#include "audio.h"
#include "main.h"

AUDIOSTREAM* stream;  // the library's stream; null while sound is off or closed
SoundSink sound_sink;  // listener for every rendered buffer; null when none

namespace {

constexpr int SAMPLE_BITS = 8;        // the library's unsigned 8-bit format
constexpr int STREAM_VOLUME = 255;
constexpr int STREAM_PAN = 128;       // centre
constexpr int MASTER_VOLUME = 200;    // digital and MIDI master volumes
constexpr char SOUND_OVERRIDE[] = "[sound]\nsound_bits = 8\n";  // the library's 8-bit output

bool without_device = false;  // open with no sound device: one buffer every frame
uint8_t own_buffer[SOUND_BUFFER_SAMPLES];  // where buffers go when there is no stream

}  // namespace

void init_audio() {
    machine.sound.sound_IRQ = 0;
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

void update_audio() { update_audio(machine); }

uint8_t* audio_buffer(void*) {
    if (app_data.sound_en == 0) return nullptr;
    if (without_device) return own_buffer;
    if (!stream) return nullptr;
    // The library hands out a buffer only as fast as it plays them; most
    // frames get none and add no sound.
    return static_cast<uint8_t*>(get_audio_stream_buffer(stream));
}

void audio_done(void*, uint8_t* samples, int count) {
    if (sound_sink) sound_sink(samples, count);
    if (samples != own_buffer && stream) free_audio_stream_buffer(stream);
}

void close_audio() {
    without_device = false;
    if (!stream) return;
    stop_audio_stream(stream);
    stream = nullptr;
}
