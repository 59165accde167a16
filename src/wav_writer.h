// A WAV file of the sound generator's output: 8-bit unsigned mono samples
// at 20000 Hz, written through libsndfile.
//
//     std::string error;
//     if (!wav_open("out.wav", error)) ...;     // before the run
//     wav_write(buffer, SOUND_BUFFER_SAMPLES);  // each rendered buffer
//     wav_close(error);                         // on every end path
//
// Samples go to a temporary name beside the target (out_file.h); wav_close
// completes the header sizes and moves the file into place, so the target
// is either absent, the old file, or a complete file with the right sizes.
// One file at a time: the program writes a single WAV.
#pragma once

#include <cstdint>
#include <string>

// Starts a new file. Returns false, with the reason in `error`, when it
// cannot be created; nothing is left behind then.
bool wav_open(const std::string& path, std::string& error);

// Appends samples; does nothing when no file is open. A write that fails is
// remembered and reported by wav_close.
void wav_write(const uint8_t* samples, int count);

// Finishes the file: sizes, close, move into place. Returns false, with the
// reason in `error`, when any of it (or an earlier write) failed; then the
// temporary file is removed. With no file open it does nothing and returns
// true, so every end path may call it.
bool wav_close(std::string& error);

// Drops an open file without putting it in place (a run that never started).
void wav_abandon();

bool wav_is_open();
