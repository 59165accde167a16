// Timeline expectations: approved pictures read through the PNG add-on, and
// the frame hash.
#include "expect.h"

#include <png.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fnv.h"
#include "in_file.h"
#include "present.h"
#include "main.h"
#include "state.h"

namespace {

constexpr size_t PICTURE_LIMIT = size_t{64} << 20;  // far beyond a picture of any window size

uint32_t rgb_of(const RGB& c) {
    return uint32_t{widen6(c.r)} << 16 | uint32_t{widen6(c.g)} << 8 | widen6(c.b);
}

}  // namespace

bool read_picture(const std::string& path, Picture& out, std::string& error) {
    // Emptied before anything can fail, so a false return leaves a 0 by 0 picture and not an
    // earlier one.
    out = Picture{};
    // A regular file only: a FIFO would hold the start for ever and a folder
    // reads as nothing.
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_regular(path, PICTURE_LIMIT, bytes, why)) {
        error = "cannot read " + path + ": " + why;
        return false;
    }
    // Every colour type and depth libpng decodes, as 8-bit RGB.
    png_image image{};
    // libpng checks the version, and the rest of the struct must be zero when the read begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        error = "cannot read " + path + ": not a PNG picture (" + image.message + ")";
        png_image_free(&image);
        return false;
    }
    // Set between the two calls: the first fills in the file's own format, and both the buffer
    // size below and the conversion follow this one.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // Stride 0 means rows packed without padding, which the 3 * i indexing below relies on. With
    // no background given, transparent pixels blend onto the buffer, which starts zeroed, so onto
    // black.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        error = "cannot read " + path + ": not a PNG picture (" + image.message + ")";
        png_image_free(&image);
        return false;
    }
    out.w = static_cast<int>(image.width);
    out.h = static_cast<int>(image.height);
    out.rgb.resize(static_cast<size_t>(out.w) * out.h);
    for (size_t i = 0; i < out.rgb.size(); i++)
        out.rgb[i] = uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
    return true;
}

void picture_of(BITMAP* frame, const RGB* palette, Picture& out) {
    out.w = frame->w;
    out.h = frame->h;
    out.rgb.resize(static_cast<size_t>(frame->w) * frame->h);
    for (int y = 0; y < frame->h; y++)
        for (int x = 0; x < frame->w; x++) out.rgb[static_cast<size_t>(y) * frame->w + x] = rgb_of(palette[frame->line[y][x]]);
}

// Compares by position over the shorter length only, so the caller must compare w and h first: 4x1
// and 2x2 pictures would be matched pixel for pixel.
long count_differences(const Picture& a, const Picture& b) {
    long n = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); i++) n += a.rgb[i] != b.rgb[i];
    return n;
}

uint64_t frame_hash(BITMAP* frame) {
    Fnv f;
    static std::vector<uint8_t> state(state_size(machine));  // one size for every machine
    f.bytes(state.data(), save_state(machine, state.data(), state.size()));
    // Without a frame the hash covers the machine's state alone.
    if (frame)
        for (int y = 0; y < frame->h; y++) f.bytes(frame->line[y], static_cast<size_t>(frame->w));
    return f.h;
}

std::string hash_text(uint64_t hash) {
    // 16 digits and the terminating zero.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool parse_hash(const std::string& text, uint64_t& out) {
    // The prefix is skipped only when something follows it; a bare "0x" keeps at = 0 and fails on
    // the 'x'.
    size_t at = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    // More than 16 digits would shift the top ones out of the 64 bits.
    if (text.size() == at || text.size() - at > 16) return false;
    uint64_t v = 0;
    for (; at < text.size(); at++) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (!std::isxdigit(c)) return false;
        // "1f" gives 1, then 1 << 4 | 15 = 31.
        v = v << 4 | static_cast<uint64_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    out = v;
    return true;
}
