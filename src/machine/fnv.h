// FNV-1a, 64 bits: the hash of the benchmark's 1000-frame run (which the
// block interpreter's tests compute the same way), of a timeline's "hash",
// and the identity of the loaded images (rom.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct Fnv {
    uint64_t h = 0xcbf29ce484222325ULL;
    void bytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; i++) {
            h ^= b[i];
            h *= 0x100000001b3ULL;
        }
    }
    template <typename T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
};
