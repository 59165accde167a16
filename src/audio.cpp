// Placeholder: the sound generator is being written.
#include "audio.h"

AUDIOSTREAM* stream;

void init_audio() {}
void update_audio() {}
void audio_process(uint8_t*) {}
void close_audio() {}
