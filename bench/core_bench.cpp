// The libretro core's figures, through the tests' own frontend: frames a
// second of a busy cartridge through the core (each frame turned into
// XRGB8888 and handed over with its samples) against the headless program
// on the same cartridge, the cost of a save state written and read back,
// and the heap allocations made inside retro_run.
//
// Use: zorvic_core_bench CORE PROGRAM ROMS [FRAMES]
//   CORE the built zorvic_libretro.so, PROGRAM the built zorvic, ROMS the
//   build's ROM folder (bench_frames.bin); FRAMES defaults to 20000.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "frontend.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "use: %s CORE PROGRAM ROMS [FRAMES]\n", argv[0]);
        return 2;
    }
    const std::string roms = argv[3];
    const int frames = argc > 4 ? std::atoi(argv[4]) : 20000;
    const std::string cart_path = roms + "/bench_frames.bin";
    std::ifstream in(cart_path, std::ios::binary);
    const std::vector<uint8_t> cart((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    Frontend f;
    std::string error;
    if (!f.open(argv[1], error) || !f.load(cart, cart_path.c_str())) {
        std::fprintf(stderr, "cannot run the core: %s\n", error.c_str());
        return 1;
    }
    f.samples.reserve(static_cast<size_t>(frames) * 700 + 4096);
    f.run();  // the first picture sizes the frontend's copy
    const long allocations = alloc_count();
    auto t = std::chrono::steady_clock::now();
    for (int i = 1; i < frames; i++) f.run();
    const double core_fps = (frames - 1) / seconds_since(t);
    const long in_run = alloc_count() - allocations;

    std::vector<uint8_t> state(f.serialize_size());
    const int rounds = 20000;
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) {
        f.serialize(state.data(), state.size());
        f.unserialize(state.data(), state.size());
    }
    const double state_us = seconds_since(t) * 1e6 / rounds;
    f.close();

    const std::string cmd = "cd '" + roms + "' && '" + argv[2] + "' bench_frames.bin -headless -frames=" +
                            std::to_string(frames) + " >/dev/null";
    t = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "the headless run failed: %s\n", cmd.c_str());
        return 1;
    }
    const double headless_fps = frames / seconds_since(t);

    std::printf("frames a second, bench_frames.bin, %d frames\n", frames);
    std::printf("  headless program   %10.0f\n", headless_fps);
    std::printf("  through the core   %10.0f   (%.0f%% of headless)\n", core_fps, 100 * core_fps / headless_fps);
    std::printf("state of %zu bytes: retro_serialize + retro_unserialize %.2f us\n", state.size(), state_us);
    if (alloc_counting()) {
        std::printf("heap allocations in %d retro_run calls: %ld\n", frames - 1, in_run);
    } else {
        std::printf("heap allocations: not counted in this build\n");
    }
    return 0;
}
