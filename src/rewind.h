// Rewind: the machine's state kept at every frame start in a ring
// (state_ring.h), F6 held to go back through it one frame per frame, and the
// debugger's "back".
//
//     zorvic game.bin                   30 seconds kept (the window's default)
//     zorvic game.bin -rewind=60        a minute
//     zorvic game.bin -rewind=0         none: no state taken, no memory held
//     zorvic game.bin -headless -rewind=5 -input=keys.txt   F6 from a timeline
//
// Under -headless nothing is kept unless -rewind is given. While F6 is held
// each frame start puts the machine back at the frame start before the one
// last shown and shows that frame's picture; the frames run meanwhile are
// not heard. When F6 is let go the game goes on from the frame shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "state_ring.h"

inline constexpr int REWIND_DEFAULT_SECONDS = 30;
inline constexpr int REWIND_MAX_SECONDS = 600;
inline constexpr int REWIND_FRAMES_PER_SECOND = 60;
// The memory a ring of 30 seconds may hold; longer rings get more in step.
inline constexpr size_t REWIND_BYTES_PER_30_SECONDS = size_t{64} << 20;

// Reads the -rewind value text (none: the default, 30 seconds in the window
// and 0 under -headless). False with the reason when it is not a number of
// seconds from 0 to REWIND_MAX_SECONDS.
bool rewind_check(const std::optional<std::string>& value, bool headless, std::string& error);
int rewind_seconds();  // as rewind_check set it

// Once the machine is powered on: the ring made (nothing with 0 seconds)
// and the state of frame start 0 put in it.
void rewind_start();

// At a frame start, once the frame's keys are known: with `back` (F6 held)
// the machine is put back one frame and true returned; otherwise the state
// is kept and false returned.
bool rewind_frame_start(bool back);

// True while the last frame start went back (the sound is not heard then).
bool rewinding();

// The frame the machine is at in the history it keeps: frame starts since
// power-on, less those rewind has taken back.
int32_t rewind_history_frame();

// The debugger's "back N": the machine put at the frame start N frames
// before the one its current frame started at (at most as far as the ring
// holds). Returns how many frames it went back; 0 when the ring is off or
// holds nothing older.
int rewind_back(int frames);
// The most frames "back" can go: the seconds kept, in frames (0: off).
int rewind_depth();

// The machine was changed outside its run (a state loaded, the debugger at
// its prompt): the frame running now cannot be told again from the input
// alone, so the next state kept holds its own picture.
void rewind_machine_changed();

const StateRing& rewind_ring();
