// Timeline expectations: approved pictures read through the PNG add-on, and
// the frame hash.
#include "expect.h"

#include <loadpng.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fnv.h"
#include "present.h"
#include "savestate.h"

namespace {

uint32_t rgb_of(const RGB& c) {
    return uint32_t{widen6(c.r)} << 16 | uint32_t{widen6(c.g)} << 8 | widen6(c.b);
}

}  // namespace

bool read_picture(const std::string& path, Picture& out, std::string& error) {
    out = Picture{};
    // A FIFO would hold the start for ever and a folder reads as nothing.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot read " + path + ": not a regular file";
        return false;
    }
    // Each picture in its own depth (8 with its palette, 24 or 32), never
    // reduced to the screen's.
    const int conversion = get_color_conversion();
    set_color_conversion(COLORCONV_NONE);
    PALETTE pal;
    BITMAP* b = load_png(path.c_str(), pal);
    set_color_conversion(conversion);
    if (!b) {
        error = "cannot read " + path + ": not a PNG picture";
        return false;
    }
    const int depth = bitmap_color_depth(b);
    out.w = b->w;
    out.h = b->h;
    out.rgb.resize(static_cast<size_t>(b->w) * b->h);
    for (int y = 0; y < b->h; y++) {
        for (int x = 0; x < b->w; x++) {
            const int c = getpixel(b, x, y);
            out.rgb[static_cast<size_t>(y) * b->w + x] =
                depth == 8 ? rgb_of(pal[c & 0xFF])
                           : static_cast<uint32_t>(getr_depth(depth, c) << 16 | getg_depth(depth, c) << 8 | getb_depth(depth, c));
        }
    }
    destroy_bitmap(b);
    return true;
}

void picture_of(BITMAP* frame, const RGB* palette, Picture& out) {
    out.w = frame->w;
    out.h = frame->h;
    out.rgb.resize(static_cast<size_t>(frame->w) * frame->h);
    for (int y = 0; y < frame->h; y++)
        for (int x = 0; x < frame->w; x++) out.rgb[static_cast<size_t>(y) * frame->w + x] = rgb_of(palette[frame->line[y][x]]);
}

long count_differences(const Picture& a, const Picture& b) {
    long n = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); i++) n += a.rgb[i] != b.rgb[i];
    return n;
}

uint64_t frame_hash(BITMAP* frame) {
    Fnv f;
    const std::vector<uint8_t> state = encode_state();
    f.bytes(state.data(), state.size());
    if (frame)
        for (int y = 0; y < frame->h; y++) f.bytes(frame->line[y], static_cast<size_t>(frame->w));
    return f.h;
}

std::string hash_text(uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool parse_hash(const std::string& text, uint64_t& out) {
    size_t at = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (text.size() == at || text.size() - at > 16) return false;
    uint64_t v = 0;
    for (; at < text.size(); at++) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (!std::isxdigit(c)) return false;
        v = v << 4 | static_cast<uint64_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    out = v;
    return true;
}
