// -record=FILE: every key change of a run, window or headless, written as a
// timeline that -input plays back, with a last line "FRAME end".
//
//     zorvic game.bin -record=play.txt             play; the file is written at the end
//     zorvic game.bin -headless -input=play.txt    the same frames again
//
// Changes are noted at frame starts, with the timeline's frame numbers (the
// frame starts of the run, 0 before the first instruction). While recording,
// the window takes its keys once per frame start and its sound by the
// console's sound clock, as a headless run does, so a replay gives the same
// frames, pictures and sound. The file goes through the output module
// (out_file.h): checked before the run, written whole on every end.
#pragma once

#include <cstdint>
#include <string>

#include "machine.h"

// Set from -record before the run; empty: no recording.
bool record_check(const std::string& path, std::string& error);
bool recording();

// Starts the recording (after record_check); makes the write an exit task.
// False (with a message) when the exit task cannot be arranged.
bool record_start();

// At frame start `frame`: the keys the machine will see from now on.
void record_keys(int32_t frame, const uint8_t down[INPUT_KEYS]);

// Rewind went back to frame `frame`: the changes noted after it are
// forgotten, and the keys are as they were then.
void record_cut(int32_t frame);

// The run ends at this frame start (-frames, the timeline's end, a failed
// expectation): the recording's "end" is this frame. Otherwise the run
// ended inside the frame after the last frame start (Esc, the close button,
// a signal), and "end" is the next frame, which a replay that stops itself
// the same way (Esc) never reaches.
void record_ends_here();

// Writes the file with its "FRAME end"; false, after
// saying why on standard error, when it cannot. Done once.
bool record_finish();
