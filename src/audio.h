// The sound generator: the VDC's 24-bit shift register rendered into the
// library's audio stream, one buffer per free slot at the vertical blank.
#pragma once

#include <cstdint>

struct AUDIOSTREAM;

inline constexpr int SOUND_BUFFER_SAMPLES = 1152;  // samples per stream buffer
inline constexpr int SOUND_RATE = 20000;           // samples per second

extern AUDIOSTREAM* stream;  // null when sound is off or closed

// Where every rendered buffer goes besides the stream: a listener above the
// machine (the WAV writer) sets it before the run; null when none listens.
// It is called right after audio_process, with the samples as rendered.
//
// With the library started without a system driver (a headless run) there
// is no sound device and no stream. The generator then still runs: each
// frame's audio step renders one buffer into a buffer of its own and hands
// it to the listener. A device takes a buffer only when it has played one
// (about every third or fourth frame), so the sound interrupt comes more
// often headless, but always at the same points: the run is deterministic.
using SoundSink = void (*)(const uint8_t* samples, int count);
extern SoundSink sound_sink;

void init_audio();
void update_audio();
void audio_process(uint8_t* buffer);  // fills exactly SOUND_BUFFER_SAMPLES samples
void close_audio();
void reopen_audio();  // a stream again after close_audio, when sound is on
