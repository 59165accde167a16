// The ROM images: the BIOS and the cartridge loaded from bytes into the four
// bank images, and the bank rule that port 1 drives.
#include "rom.h"

#include <cstring>
#include <initializer_list>

#include "fnv.h"

Rom& Rom::operator=(const Rom& o) {
    if (this == &o) return *this;
    std::memcpy(rom1, o.rom1, sizeof rom1);
    std::memcpy(rom2, o.rom2, sizeof rom2);
    std::memcpy(rom3, o.rom3, sizeof rom3);
    std::memcpy(rom4, o.rom4, sizeof rom4);
    bank = o.bank;
    // The source's pointer aims into its own arrays, so its bank number is carried over and
    // resolved against this object's images.
    rom = image(o.selected());
    return *this;
}

// Bytes past 1024 are ignored and a shorter BIOS is zero-filled; the cartridge area of each image
// is left alone.
void load_bios(Machine& m, const uint8_t* bytes, size_t size) {
    Rom& r = m.rom;
    const size_t n = size < BIOS_SIZE ? size : BIOS_SIZE;
    for (uint8_t* image : {r.rom1, r.rom2, r.rom3, r.rom4}) {
        std::memcpy(image, bytes, n);
        std::memset(image + n, 0, BIOS_SIZE - n);
    }
}

namespace {

// One 2 KB bank of the cartridge into an image, zeros past the image's end.
void put_bank(uint8_t* image, const uint8_t* bytes, size_t size, size_t from) {
    // Testing size > from first keeps the unsigned subtraction from wrapping. With 1500 bytes and
    // from 0, n is 1500 and the remaining 548 bytes become zeros.
    const size_t n = size > from ? (size - from < CART_BANK_SIZE ? size - from : CART_BANK_SIZE) : 0;
    if (n) std::memcpy(image + CART_BASE, bytes + from, n);
    std::memset(image + CART_BASE + n, 0, CART_BANK_SIZE - n);
}

}  // namespace

LoadResult load_cart(Machine& m, const uint8_t* bytes, size_t size) {
    Rom& r = m.rom;
    if (size <= static_cast<size_t>(CART_BANK_SIZE)) {
        r.bank = 1;
        put_bank(r.rom1, bytes, size, 0);
        std::memcpy(r.rom2, r.rom1, CART_BASE + CART_BANK_SIZE);
        r.rom = r.rom1;
    } else if (size == 2 * CART_BANK_SIZE) {
        r.bank = 2;
        put_bank(r.rom1, bytes, size, 0);
        put_bank(r.rom2, bytes, size, CART_BANK_SIZE);
        // Starts on the last bank, the one bank_switch picks when the bank bits are all 1.
        r.rom = r.rom2;
    } else if (size == 4 * CART_BANK_SIZE) {
        r.bank = 3;
        int i = 0;
        for (uint8_t* image : {r.rom1, r.rom2, r.rom3, r.rom4}) put_bank(image, bytes, size, CART_BANK_SIZE * i++);
        r.rom = r.rom4;
    } else {
        // In-between sizes such as 3000 bytes end here too, with the images, bank mode and
        // selection unchanged.
        return LoadResult::CartTooBig;
    }
    return LoadResult::Ok;
}

const char* cart_size_name(const Machine& m) {
    switch (m.rom.bank) {
        case 2: return "4K";
        case 3: return "8K";
        default: return "2K";
    }
}

// Only the pointer moves, no bytes are copied: in mode 3 a value of 0xFE gives 2 and selects rom3.
void bank_switch(Machine& m, uint8_t value) {
    Rom& r = m.rom;
    switch (r.bank) {
        case 2: r.rom = (value & 1) ? r.rom2 : r.rom1; break;
        case 3: r.rom = r.image(value & 3); break;
        default: break;  // 2 KB or nothing loaded: no switching
    }
}

// The selected image is not hashed, so bank switching leaves the result unchanged. The mode goes
// in as one byte, independent of the host's byte order.
uint64_t images_identity(const Rom& r) {
    Fnv f;
    for (const uint8_t* image : {r.rom1, r.rom2, r.rom3, r.rom4}) f.bytes(image, ROM_IMAGE_SIZE);
    f.value(static_cast<uint8_t>(r.bank));
    return f.h;
}
