// Input files the user names (a timeline, a symbol file, a save state):
// read only when they are regular files, and never past a size that fits
// what they hold. A FIFO would block the start for ever, a device such as
// /dev/zero would fill the memory, and a folder would read as empty.
//
//     std::vector<uint8_t> bytes;
//     std::string why;
//     if (!read_regular("keys.txt", 16 << 20, bytes, why)) printf("keys.txt: %s\n", why.c_str());
//
// The reasons: the system's ("No such file or directory"), "it is a
// folder", "not a regular file", "larger than 16 MB".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Opens `path` for reading when it is a regular file (the check is made on
// the file opened, and the open itself never waits on a FIFO); -1 with the
// reason in `why` otherwise.
int open_regular(const std::string& path, std::string& why);

// What a file longer than the limit gives: a refusal, or the first
// `limit` + 1 bytes, so the caller can tell it is longer and say why itself.
enum class Longer { Refused, Kept };

// Reads the regular file `path` into `out`, at most `limit` bytes (and one
// more with Longer::Kept). False, with the reason in `why`, when it is not
// a regular file, cannot be read or (Longer::Refused) holds more than
// `limit` bytes.
bool read_regular(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string& why,
                  Longer longer = Longer::Refused);

// "16 MB" for a whole number of megabytes, "N bytes" otherwise.
std::string size_text(size_t bytes);
