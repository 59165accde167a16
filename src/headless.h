// Runs for scripts and CI: no window, a set number of frames, a picture and
// the sound written to files, and input played from a timeline.
//
//     zorvic cart.bin -headless -frames=300 -input=keys.txt -png=out.png -wav=out.wav
//
// -headless    the library starts with no system driver; frames are
//              presented to a memory bitmap of the window's size; no sound
//              device; the speed limiter is off unless -limit is given
// -frames=N    end as the quit key does once N frames have started
// -png=FILE    at the end, the last presented frame as the window shows it
// -wav=FILE    every buffer the sound generator renders, 8-bit mono 20000 Hz
// -input=FILE  a timeline, one event a line ('#' starts a comment):
//                  FRAME press KEY     FRAME release KEY
//                  FRAME png FILE      FRAME end
//              applied at the start of frame FRAME (0: before the first
//              instruction), in file order; frames never go back
// -limit       the speed limiter stays on under -headless
//
// Frames are counted by frame starts: frame N is the N-th frame presented.
// Everything is checked before the run: a bad option, timeline line or
// output path is reported on standard output and nothing runs.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TimelineAction : uint8_t { Press, Release, Shot, End };

struct TimelineEvent {
    int32_t frame;          // frame start at which it applies
    TimelineAction action;
    int key;                // library key constant for Press and Release
    std::string file;       // picture file for Shot
    int line;               // line of the timeline file, for messages
};

// The key names a timeline uses (the README's key table): 0-9, A-Z, Space,
// Enter, Backspace, Slash, Minus, Asterisk, Colon, Equals, Stop, PadPlus, Up,
// Down, Left, Right, RShift, Esc, F4, F5; case does not matter. 0 = unknown.
int key_by_name(const std::string& name);

// Reads a timeline file. On a bad line returns false with "FILE:LINE: why"
// in `error`; `events` then holds the lines before it.
bool parse_timeline(const std::string& path, std::vector<TimelineEvent>& events, std::string& error);

// The command line, as parse_args fills it: one line per option. An option
// given with no value text of its own takes the kept one, as -s1 does.
struct HeadlessSettings {
    bool headless = false;              // -headless
    bool limit = false;                 // -limit
    std::optional<std::string> frames;  // -frames value text
    std::optional<std::string> png;     // -png file
    std::optional<std::string> wav;     // -wav file
    std::optional<std::string> input;   // -input timeline file
    std::vector<std::string> unknown;   // arguments naming no option, as given
};
extern HeadlessSettings headless_settings;

// After the walk: checks every option (under -headless an unknown one is a
// fault), reads the timeline and tests each output path. Prints one message
// per fault and returns false when there is any; the caller ends the process
// without running. Also turns the speed limiter off for -headless without
// -limit.
bool headless_check();

bool headless_mode();  // -headless was given

// The keys the timeline holds, in the library's numbering: the window
// program's input reads them beside the library's own key array.
extern char timeline_keys[];

// With -headless, once the library is started: makes the picture frames are
// presented to, a cleared bitmap of the window's size. False when it cannot
// be made.
bool headless_make_screen();
BITMAP* headless_picture();  // that picture; null in a windowed run

// Right before the run: opens the WAV file, listens to the sound generator
// and to frame starts, applies frame 0 of the timeline, and makes
// headless_finish an exit task, so that every end of the process (a signal's
// too) completes the files. False (with a message) when the WAV file cannot
// be opened after all.
bool headless_start();

// Writes the -png picture and completes the -wav file; false, after saying
// why on standard error, when either fails, and false too when a timeline
// shot could not be written (said on standard output when it happened).
// The work is done once; a later call returns true.
bool headless_finish();

// Called at each frame start: counts it, applies the timeline, takes the
// shots and ends the run when its frames are done.
void headless_frame_start();

int32_t headless_frames();  // frame starts seen since headless_start

// Which of the run's own ends set key_done since the last call, as the
// debugger names it ("-frames=100", "the timeline's end (keys.txt:5)"), and
// taken back; empty when neither did.
std::string headless_take_end();

// The status of a headless run without -debug that stopped where the
// machine asks for the debugger (the runaway guard, F4 from the timeline).
inline constexpr int STATUS_STOPPED = 2;

// The run loop of a headless run without -debug, and its end: when the
// machine asks for the debugger, one line on standard error says why, and
// the process ends with STATUS_STOPPED (1 when a file cannot be completed,
// 128 + n after signal n); otherwise with 0, as the run loop's own end.
[[noreturn]] void headless_run();
