// The sound generator: the VDC's 24-bit shift register rendered into a
// buffer the host gives, one buffer at the vertical blank when the host
// wants one. Its state is Machine::sound.
#pragma once

#include <cstdint>

#include "machine.h"

// The sound clock (Host::sound_by_clock), in thirds of a sample: a frame at
// the console's 60 a second is 20000 / 60 = 333 1/3 samples, a buffer 1152.
inline constexpr int32_t SOUND_CLOCK_PER_FRAME = 1000;
inline constexpr int32_t SOUND_CLOCK_PER_BUFFER = 3 * SOUND_BUFFER_SAMPLES;  // 3456

// At the vertical blank: asks the host for a buffer and, when it gives one,
// renders it and hands it back. By the clock: only when a buffer is due.
void update_audio(Machine& m);
// Fills exactly SOUND_BUFFER_SAMPLES samples from the registers as they are,
// raising the sound interrupt as the pattern shifts.
void audio_process(Machine& m, uint8_t* buffer);
