// The frames cartridge after 1000 frames from its start (the benchmark's
// hash run): the frame buffer, the CPU and the rest of the machine, FNV-1a
// over the bytes bench_main.cpp's hash_vscreen, hash_cpu and hash_machine
// take. Both engines must reach them; a change that alters what the machine
// does changes them here too, on purpose and in the same commit.
#pragma once

#include <cstdint>

struct KnownHashes {
    uint64_t vscreen, cpu, machine;
};

inline constexpr int KNOWN_HASH_FRAMES = 1000;
inline constexpr KnownHashes BENCH_FRAMES_HASHES{0x413d96b699bf705aULL, 0x26316b38942d8228ULL,
                                                 0xd086d561a877bb98ULL};
