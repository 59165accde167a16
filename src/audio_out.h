// The window program's sound: the library's audio stream, 8-bit mono at
// 20000 Hz, fed one buffer per free slot at the vertical blank.
#pragma once

#include <cstdint>

#include "machine.h"

struct AUDIOSTREAM;

extern AUDIOSTREAM* stream;  // null when sound is off or closed

// Where every rendered buffer goes besides the stream: a listener above the
// machine (the WAV writer) sets it before the run; null when none listens.
// It is called right after the buffer is rendered, with the samples.
//
// With the library started without a system driver (a headless run) there
// is no sound device and no stream. The generator then still runs, by the
// machine's sound clock (Host::sound_by_clock): a buffer each time 1152
// samples of console time have passed at 60 frames a second, once every
// 3.456 frames, rendered into a buffer of its own and handed to the
// listener. So the WAV plays in real time, and the sound interrupt comes at
// the same points every run. A device takes a buffer only when it has
// played one, as its own playback paces it.
using SoundSink = void (*)(const uint8_t* samples, int count);
extern SoundSink sound_sink;

// While set (rewind going back), every buffer is rendered as always but
// heard, and handed to the listener, as silence.
extern bool sound_muted;

void init_audio();
void update_audio();  // the machine's audio step with this host's answers
bool audio_by_clock();  // true when buffers go by the sound clock (no device, or forced)
// The window's sound by the sound clock too, as a run that must replay
// exactly needs it: a buffer the stream has no room for is not heard.
void audio_force_clock();
void close_audio();
void reopen_audio();  // a stream again after close_audio, when sound is on

// The host's side of the audio step (Host::sound_buffer, Host::sound_done).
uint8_t* audio_buffer(void* context);
void audio_done(void* context, uint8_t* samples, int count);
