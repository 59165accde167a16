// The host interface in one small front end, linked with the machine library
// alone: a cartridge loaded, a minute of frames run with a key held, the
// picture read as XRGB8888. The README shows this program; the build
// compiles it and a test runs it, so the two cannot drift apart.
//
//     host_example zorvicrom.bin demo.bin
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host.h"
#include "present.h"

// The host takes every frame, which clears the collision state for the
// next one.
static bool frame_taken(void*, const Machine&) { return true; }

// The whole file, or nothing when it cannot be read.
static std::vector<uint8_t> read_all(const char* path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return bytes;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: host_example BIOS CARTRIDGE\n");
        return 2;
    }
    const std::vector<uint8_t> bios = read_all(argv[1]), cart = read_all(argv[2]);
    if (bios.empty() || cart.empty()) {
        std::fprintf(stderr, "host_example: could not read the images\n");
        return 1;
    }

    static Machine m;  // one console, powered off; any number of them may exist
    load_bios(m, bios.data(), bios.size());
    if (load_cart(m, cart.data(), cart.size()) != LoadResult::Ok) {
        std::fprintf(stderr, "host_example: not a cartridge of 2, 4 or 8 KB\n");
        return 1;
    }
    // No sound and no polling: the input stays as set here.
    m.host.frame_start = frame_taken;
    power_on(m);
    m.input.down[IK_RIGHT] = 1;  // held from the first frame on
    if (run_frames(m, 60)) std::printf("stopped early (%d)\n", static_cast<int>(m.run_end));

    // The picture as a true-colour front end shows it.
    static uint32_t pixels[NORMAL_W * NORMAL_H];
    uint32_t palette[256];
    palette_xrgb(palette);
    present_xrgb(m.vdc.vscreen, false, pixels, NORMAL_W, palette);
    int lit = 0;
    for (uint32_t p : pixels) lit += p != 0;
    std::printf("frame %d: %d of %d pixels lit\n", m.bus.frame, lit, NORMAL_W * NORMAL_H);
    return 0;
}
