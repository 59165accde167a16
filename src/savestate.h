// Save states: the whole machine in one file beside the cartridge image.
//
//   F2 saves to "<cartridge file>.state", F3 loads it back; each prints one
//   line. The file is
//     magic "ZORVICST", format version, total length, CRC-32 of the rest,
//     then the images' identity and the machine's state.
//   A load checks everything before it changes anything: a file that is
//   short, damaged, of another version or made with other images, or one
//   with a field no running machine can hold (a register bank pointer of 255,
//   a clock past its frame), is refused with a message and the running
//   machine goes on untouched. A save goes
//   to a temporary file that is renamed over the old state only once it is
//   complete, so a failed save never destroys the previous one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t STATE_VERSION = 2;         // what a save writes
inline constexpr uint32_t STATE_VERSION_OLDEST = 1;  // the first format, still read

// The images' identity a state file carries, worked out from the machine's
// images as they stand: once per cartridge load, after the load.
void note_loaded_images();

// The state file of a cartridge path: the path with ".state" added.
std::string state_path_for(const std::string& cart_path);

// The whole machine as the bytes of a state file.
std::vector<uint8_t> encode_state();

// Checks the bytes of a state file and, when they are sound, puts the
// machine into the state they hold. Returns the empty text on success and
// otherwise the reason for the refusal, with the machine unchanged; for a
// field out of its range the reason names it ("reg_pnt is 255").
// Whatever it accepts, encode_state gives back byte for byte.
// When `impossible` is given, it tells a sound file that holds a machine no
// program can reach (a field out of its range, or fields out of step) from a
// file that is cut, damaged or of other images.
std::string decode_state(const std::vector<uint8_t>& bytes, bool* impossible = nullptr);

// Save and load with their one-line messages on standard output. Each
// returns true on success.
bool save_state(const std::string& path);
bool load_state(const std::string& path);

// The F2/F3 keys, polled once per frame at the frame start; each acts once
// per press. init_savestate names the file and registers the poll.
void init_savestate(const std::string& cart_path);
void savestate_poll_keys();
