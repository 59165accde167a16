// The BIOS and cartridge images, loaded from bytes, and the bank rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine.h"

// What a load of the images found. The front end turns each into its message.
enum class LoadResult : uint8_t {
    Ok,
    CartTooBig,  // the cartridge is neither at most 2 KB nor exactly 4 or 8 KB
};

// The BIOS into the first 1 KB of every bank image. Bytes past 1 KB are not
// read; a short BIOS leaves the rest of its area zero.
void load_bios(Machine& m, const uint8_t* bytes, size_t size);

// The cartridge into the bank images, and the bank mode and the selected
// image from its size: at most 2 KB (one bank), 4 KB (two) or 8 KB (four). A
// short image is padded with zeros, as the console's blank ROM would read.
// Changes nothing when the size is refused.
LoadResult load_cart(Machine& m, const uint8_t* bytes, size_t size);

// The size class of a cartridge load, "2K", "4K" or "8K", after a load.
const char* cart_size_name(const Machine& m);

// The loaded images and the bank mode as one number (FNV-1a 64 over the four
// bank images, then the bank mode), so that a state kept in memory can tell
// whether it was made with the same BIOS and cartridge.
uint64_t images_identity(const Rom& r);

void bank_switch(Machine& m, uint8_t value);  // the bank rule, applied by write_p1 to each port-1 value
