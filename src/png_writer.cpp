// PNG files of 8-bit pictures, encoded by libpng in memory and written
// through out_file.
#include "png_writer.h"

#include <png.h>

#include <vector>

#include "out_file.h"

namespace {

// The library's 6-bit component as a true-colour screen shows it.
png_byte widen(unsigned char c) { return static_cast<png_byte>(((c & 63) << 2) | ((c & 63) >> 4)); }

}  // namespace

// The picture is flattened into plain index and colour arrays for libpng's simplified write call.
// After a false return the contents of `file` mean nothing, since it may already have been
// resized.
bool encode_png(BITMAP* bmp, const RGB* palette, std::vector<uint8_t>& file, std::string& why) {
    if (!bmp || bitmap_color_depth(bmp) != 8) {
        why = "no 8-bit picture to write";
        return false;
    }
    const int w = bmp->w, h = bmp->h;
    // Rows are packed without padding, so the row stride given to libpng is w: at width 320, pixel
    // (5, 2) lands at 2 * 320 + 5 = 645.
    std::vector<png_byte> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) pixels[static_cast<size_t>(y) * w + x] = static_cast<png_byte>(getpixel(bmp, x, y));
    // A pixel can hold any byte value, so all 256 entries are filled; a component of 32 becomes
    // 128 | 2 = 130, and 63 becomes 255.
    png_byte colormap[256 * 3];
    for (int i = 0; i < 256; i++) {
        colormap[3 * i] = widen(palette[i].r);
        colormap[3 * i + 1] = widen(palette[i].g);
        colormap[3 * i + 2] = widen(palette[i].b);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 256;
    png_alloc_size_t size = 0;
    // The first call measures, the second encodes.
    bool encoded = png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), w, colormap) != 0;
    if (encoded) {
        // `size` goes back in as the buffer's capacity and comes out as the bytes written, hence
        // the second resize below.
        file.resize(size);
        encoded = png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), w, colormap) != 0;
    }
    if (!encoded) {
        why = image.message;
        png_image_free(&image);
        return false;
    }
    file.resize(size);
    return true;
}

bool write_png(const char* path, BITMAP* bmp, const RGB* palette, std::string& error) {
    std::vector<uint8_t> file;
    std::string why;
    // Encoding finishes in memory before `path` is touched. Only its reason needs the prefix here,
    // as write_whole_file words its own errors.
    if (!encode_png(bmp, palette, file, why)) {
        error = std::string("cannot write ") + path + ": " + why;
        return false;
    }
    return write_whole_file(path, file.data(), file.size(), error);
}
