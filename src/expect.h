// What a timeline can demand of a run: a presented frame equal to an
// approved picture, or a hash of the machine and its picture.
//
//     240 expect-png approved/title.png    the frame presented at 240, pixel for pixel
//     240 hash                             prints "frame 240 hash 0123456789abcdef"
//     240 expect-hash 0123456789abcdef     the same hash, or the run fails
//
// The hash is FNV-1a, 64 bits, over the machine's state in memory
// (save_state, state.h), then the presented frame's palette indices line by
// line: it stays the same for as long as the state's form and version do.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <string>
#include <vector>

// A picture as true colour, 0xRRGGBB per pixel, line by line.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> rgb;
};

// Reads any PNG the program's PNG library reads. False, with the reason in
// `error` ("cannot read FILE: ..."), when the file is missing, is not a PNG
// or cannot be decoded.
bool read_picture(const std::string& path, Picture& out, std::string& error);

// The 8-bit frame `frame` with `palette` (6-bit components, widened as the
// PNG writer widens them) as true colour.
void picture_of(BITMAP* frame, const RGB* palette, Picture& out);

// Pixels that differ between two pictures of the same size.
long count_differences(const Picture& a, const Picture& b);

// The hash of the machine's state with the presented frame `frame`.
uint64_t frame_hash(BITMAP* frame);

// "0123456789abcdef": 16 lowercase hex digits.
std::string hash_text(uint64_t hash);
// Reads 1 to 16 hex digits, with or without 0x; false for anything else.
bool parse_hash(const std::string& text, uint64_t& out);
