// PNG files of 8-bit pictures: a bitmap of palette indices and its palette,
// written through the library's PNG add-on.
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

#include <string>

// Writes `bmp` (8 bits per pixel) with `palette` (256 entries) to `path`.
// Returns false, with the reason in `error`, when it cannot; then `path` is
// as it was before.
bool write_png(const char* path, BITMAP* bmp, const RGB* palette, std::string& error);
