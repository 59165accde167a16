// State files: the machine's state in memory (state.h) behind a header that
// lets a load refuse anything it cannot trust before it touches the machine:
// magic, format version, length, a CRC-32 and the images' identity. The
// machine then refuses a field outside the values a running machine gives
// it: a sound CRC only says the bytes are the ones written, not that they
// came from this program.
#include "savestate.h"

#include <allegro.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cpu.h"
#include "state.h"
#include "hooks.h"
#include "in_file.h"
#include "host_input.h"
#include "main.h"
#include "out_file.h"
#include "rewind.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

constexpr char MAGIC[8] = {'Z', 'O', 'R', 'V', 'I', 'C', 'S', 'T'};
constexpr size_t HEADER_SIZE = 8 + 4 + 4 + 4;  // magic, version, length, CRC-32
constexpr size_t AT_VERSION = 8, AT_LENGTH = 12, AT_CRC = 16;
constexpr size_t CRC_END = HEADER_SIZE;        // the CRC covers every byte after its own field
constexpr size_t IDENTITY_SIZE = 4;            // the images' CRC-32, right after the header

std::string state_file;   // where F2 and F3 save and load
bool f2_down, f3_down;    // the keys as seen at the previous frame start

// The images the machine runs: the four bank images (the BIOS is in each)
// and the bank mode, worked out once per cartridge load (note_loaded_images).
// A state file holds this so it is never loaded into another cartridge, or
// under another BIOS.
uint32_t images_identity = 0;

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

// Bytes of the machine's state in a file of `version`: version 2 holds the
// in-memory form (state.h) whole; version 1, the first, held the fields of
// the machine section's version 1 with no section header.
size_t body_size(uint32_t version) {
    return version == 1 ? machine_section_size(machine, 1) : state_size(machine);
}

// Bytes in a file of `version`: the header, the identity and the state.
size_t file_size(uint32_t version) { return HEADER_SIZE + IDENTITY_SIZE + body_size(version); }

uint32_t crc_after_header(const std::vector<uint8_t>& b) {
    uLong crc = crc32(0L, Z_NULL, 0);
    return static_cast<uint32_t>(crc32(crc, b.data() + CRC_END, static_cast<uInt>(b.size() - CRC_END)));
}

}  // namespace

std::string state_path_for(const std::string& cart_path) { return cart_path + ".state"; }

void note_loaded_images() {
    const Rom& r = machine.rom;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const uint8_t* image : {r.rom1, r.rom2, r.rom3, r.rom4}) crc = crc32(crc, image, ROM_IMAGE_SIZE);
    const uint8_t bank = static_cast<uint8_t>(r.bank);
    crc = crc32(crc, &bank, 1);
    images_identity = static_cast<uint32_t>(crc);
}

std::vector<uint8_t> encode_state() {
    std::vector<uint8_t> b(file_size(STATE_VERSION), 0);
    std::memcpy(b.data(), MAGIC, sizeof MAGIC);
    put32(b, AT_VERSION, STATE_VERSION);
    put32(b, AT_LENGTH, static_cast<uint32_t>(b.size()));
    put32(b, HEADER_SIZE, images_identity);
    save_state(machine, b.data() + HEADER_SIZE + IDENTITY_SIZE, b.size() - HEADER_SIZE - IDENTITY_SIZE);
    put32(b, AT_CRC, crc_after_header(b));
    return b;
}

std::string decode_state(const std::vector<uint8_t>& b, bool* impossible) {
    if (impossible) *impossible = false;
    if (b.empty()) return "empty file";
    if (std::memcmp(b.data(), MAGIC, std::min(b.size(), sizeof MAGIC)) != 0) return "not a state file";
    if (b.size() < HEADER_SIZE) return "truncated";
    const uint32_t version = get32(b, AT_VERSION);
    if (version < STATE_VERSION_OLDEST || version > STATE_VERSION) {
        return "format version " + std::to_string(version) + ", this program reads versions " +
               std::to_string(STATE_VERSION_OLDEST) + " and " + std::to_string(STATE_VERSION);
    }
    // Each version has one size; the length field tells a cut file from a
    // damaged one.
    const size_t expected = file_size(version);
    const uint32_t length = get32(b, AT_LENGTH);
    if (b.size() < length || b.size() < expected) return "truncated";
    if (length != expected || b.size() != expected) return "corrupted (wrong length)";
    if (get32(b, AT_CRC) != crc_after_header(b)) return "corrupted (checksum mismatch)";
    if (get32(b, HEADER_SIZE) != images_identity) return "made with another BIOS or cartridge";

    // The machine checks every field before it stores one.
    const uint8_t* body = b.data() + HEADER_SIZE + IDENTITY_SIZE;
    StateLoad r;
    if (version == 1) {
        // The first format's fields are a version 1 machine section.
        std::vector<uint8_t> section(STATE_SECTION_HEADER);
        const char tag[4] = {'M', 'C', 'H', 'N'};
        std::memcpy(section.data(), tag, sizeof tag);
        section[4] = 1;
        put32(section, 6, static_cast<uint32_t>(body_size(1)));
        section.insert(section.end(), body, body + body_size(1));
        r = load_state(machine, section.data(), section.size());
    } else {
        r = load_state(machine, body, body_size(version));
    }
    if (r.ok) return "";
    if (impossible) *impossible = r.impossible;
    return r.why;
}

bool save_state(const std::string& path) {
    const std::vector<uint8_t> b = encode_state();
    std::string error;
    if (!write_whole_file(path, b.data(), b.size(), error)) {
        std::printf("Could not save the state: %s\n", error.c_str());
        return false;
    }
    std::printf("State saved to %s\n", path.c_str());
    return true;
}

bool load_state(const std::string& path) {
    std::vector<uint8_t> b;
    std::string why;
    // A state has one size: a byte more shows a longer file, which the
    // decoder refuses, and nothing larger is ever read.
    bool impossible = false;
    if (read_regular(path, std::max(file_size(1), file_size(STATE_VERSION)), b, why, Longer::Kept)) why = decode_state(b, &impossible);
    if (impossible) {
        std::printf("Bad state file %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    if (!why.empty()) {
        std::printf("Could not load the state from %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    rewind_machine_changed();
    std::printf("State loaded from %s\n", path.c_str());
    return true;
}

void init_savestate(const std::string& cart_path) {
    state_file = state_path_for(cart_path);
    f2_down = f3_down = false;
    hooks_add_frame(savestate_poll_keys);
}

void savestate_poll_keys() {
    const bool f2 = host_key_down(KEY_F2);
    const bool f3 = host_key_down(KEY_F3);
    if (f2 && !f2_down) save_state(state_file);
    if (f3 && !f3_down) load_state(state_file);
    f2_down = f2;
    f3_down = f3;
}
