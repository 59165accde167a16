// The sound generator: the VDC's 24-bit shift register rendered into a
// buffer the host gives, one buffer at the vertical blank when the host
// wants one. Its state is Machine::sound.
#pragma once

#include <cstdint>

#include "machine.h"

// At the vertical blank: asks the host for a buffer and, when it gives one,
// renders it and hands it back.
void update_audio(Machine& m);
// Fills exactly SOUND_BUFFER_SAMPLES samples from the registers as they are,
// raising the sound interrupt as the pattern shifts.
void audio_process(Machine& m, uint8_t* buffer);
