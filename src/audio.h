// The sound generator: the VDC's 24-bit shift register rendered into the
// library's audio stream, one buffer per free slot at the vertical blank.
#pragma once

#include <cstdint>

struct AUDIOSTREAM;

inline constexpr int SOUND_BUFFER_SAMPLES = 1152;  // samples per stream buffer
inline constexpr int SOUND_RATE = 20000;           // samples per second

extern AUDIOSTREAM* stream;  // null when sound is off or closed

void init_audio();
void update_audio();
void audio_process(uint8_t* buffer);  // fills exactly SOUND_BUFFER_SAMPLES samples
void close_audio();
void reopen_audio();  // a stream again after close_audio, when sound is on
