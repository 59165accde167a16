// PNG files of 8-bit pictures: a bitmap of palette indices and its palette,
// encoded by libpng.
//
//     std::string error;
//     if (!write_png("shot.png", screen, colors, error)) std::printf("%s\n", error.c_str());
//
// The file holds the bitmap's size and pixels as palette indices, with the
// palette's 6-bit components widened to 8 bits the way the library shows
// them on a true-colour screen ((c << 2) | (c >> 4)), so it matches a
// screenshot of the window pixel for pixel. The same input always gives the
// same bytes. The file is written to a temporary name and moved into place
// when complete (out_file.h).
#pragma once

#include <allegro.h>

#include <cstdint>
#include <string>
#include <vector>

// Writes `bmp` (8 bits per pixel) with `palette` (256 entries) to `path`.
// Returns false, with the reason in `error`, when it cannot; then `path` is
// as it was before.
bool write_png(const char* path, BITMAP* bmp, const RGB* palette, std::string& error);

// The bytes of that file, for a caller that writes them itself. False, with
// the reason (no file name in it) in `why`, when it cannot be made.
bool encode_png(BITMAP* bmp, const RGB* palette, std::vector<uint8_t>& file, std::string& why);
