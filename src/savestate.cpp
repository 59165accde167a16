// Save states: the machine's globals written field by field, little-endian,
// in one fixed order, behind a header that lets a load refuse anything it
// cannot trust before it touches the machine.
#include "savestate.h"

#include <allegro.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpu.h"
#include "hooks.h"
#include "in_file.h"
#include "keyboard.h"
#include "main.h"
#include "out_file.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

constexpr char MAGIC[8] = {'Z', 'O', 'R', 'V', 'I', 'C', 'S', 'T'};
constexpr size_t HEADER_SIZE = 8 + 4 + 4 + 4;  // magic, version, length, CRC-32
constexpr size_t AT_VERSION = 8, AT_LENGTH = 12, AT_CRC = 16;
constexpr size_t CRC_END = HEADER_SIZE;        // the CRC covers every byte after its own field

std::string state_file;   // where F2 and F3 save and load
bool f2_down, f3_down;    // the keys as seen at the previous frame start

// The images the machine runs: the four bank images (the BIOS is in each)
// and the bank mode. A state holds this so it is never loaded into another
// cartridge, or under another BIOS.
uint32_t images_identity() {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const uint8_t* image : {rom1, rom2, rom3, rom4}) crc = crc32(crc, image, ROM_IMAGE_SIZE);
    const uint8_t bank = static_cast<uint8_t>(app_data.bank);
    crc = crc32(crc, &bank, 1);
    return static_cast<uint32_t>(crc);
}

uint8_t selected_image() {
    if (rom == rom2) return 1;
    if (rom == rom3) return 2;
    if (rom == rom4) return 3;
    return 0;
}

struct Writer {
    std::vector<uint8_t>& out;
    template <class T> void operator()(T& v) {
        const uint64_t u = static_cast<uint64_t>(v);
        for (size_t i = 0; i < sizeof(T); i++) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    void bytes(uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }
};

struct Counter {
    size_t n = 0;
    template <class T> void operator()(T&) { n += sizeof(T); }
    void bytes(uint8_t*, size_t len) { n += len; }
};

struct Reader {
    const uint8_t* p;
    template <class T> void operator()(T& v) {
        uint64_t u = 0;
        for (size_t i = 0; i < sizeof(T); i++) u |= uint64_t{*p++} << (8 * i);
        v = static_cast<T>(u);
    }
    void bytes(uint8_t* dst, size_t n) {
        std::memcpy(dst, p, n);
        p += n;
    }
};

// Everything the next frame depends on, in file order. The same walk writes
// and reads, so the two can never disagree.
template <class Io> void walk_machine(Io& io) {
    // CPU.
    io(acc); io(cy); io(ac); io(f0); io(f1); io(bs); io(psw); io(sp); io(reg_pnt);
    io(pc); io(lastpc); io(A11); io(A11ff);
    io(irq_ex); io(xirq_en); io(tirq_en);
    io(timer); io(timer_on); io(count_on); io(t_flag); io(t0);
    io(p1); io(p2); io(clk);
    io.bytes(intRAM, sizeof intRAM);
    // Bus devices and the sound interrupt latch.
    io.bytes(extRAM, sizeof extRAM);
    io(y_latch); io(x_latch); io(sound_IRQ);
    // Frame clock.
    io(master_clk); io(h_clk); io(state); io(frame); io(master_count);
    // VDC: registers (the sound generator's among them), the band position,
    // the picture and the collision state drawn so far.
    io.bytes(VDCwrite, sizeof VDCwrite);
    io(last_line); io(clip_low); io(clip_high);
    io.bytes(coltab, sizeof coltab);
    io.bytes(vscreen, FB_SIZE);
    io.bytes(col, FB_SIZE);
    // The debugger's controller override.
    io(stick1);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

// Bytes in a file of this version: the header, the identity, the selected
// image and the machine.
size_t state_size() {
    Counter c;
    walk_machine(c);
    return HEADER_SIZE + 4 + 1 + c.n;
}

uint32_t crc_after_header(const std::vector<uint8_t>& b) {
    uLong crc = crc32(0L, Z_NULL, 0);
    return static_cast<uint32_t>(crc32(crc, b.data() + CRC_END, static_cast<uInt>(b.size() - CRC_END)));
}

}  // namespace

std::string state_path_for(const std::string& cart_path) { return cart_path + ".state"; }

std::vector<uint8_t> encode_state() {
    std::vector<uint8_t> b(HEADER_SIZE, 0);
    std::memcpy(b.data(), MAGIC, sizeof MAGIC);
    put32(b, AT_VERSION, STATE_VERSION);
    Writer w{b};
    uint32_t identity = images_identity();
    uint8_t image = selected_image();
    w(identity);
    w(image);
    walk_machine(w);
    put32(b, AT_LENGTH, static_cast<uint32_t>(b.size()));
    put32(b, AT_CRC, crc_after_header(b));
    return b;
}

std::string decode_state(const std::vector<uint8_t>& b) {
    if (b.empty()) return "empty file";
    if (std::memcmp(b.data(), MAGIC, std::min(b.size(), sizeof MAGIC)) != 0) return "not a state file";
    if (b.size() < HEADER_SIZE) return "truncated";
    const uint32_t version = get32(b, AT_VERSION);
    if (version != STATE_VERSION) {
        return "format version " + std::to_string(version) + ", this program reads version " +
               std::to_string(STATE_VERSION);
    }
    // Version 1 has one size; the length field tells a cut file from a
    // damaged one.
    const size_t expected = state_size();
    const uint32_t length = get32(b, AT_LENGTH);
    if (b.size() < length || b.size() < expected) return "truncated";
    if (length != expected || b.size() != expected) return "corrupted (wrong length)";
    if (get32(b, AT_CRC) != crc_after_header(b)) return "corrupted (checksum mismatch)";
    if (get32(b, HEADER_SIZE) != images_identity()) return "made with another BIOS or cartridge";

    // Sound from here on: nothing can fail any more.
    Reader r{b.data() + HEADER_SIZE + 4};
    uint8_t image = 0;
    r(image);
    walk_machine(r);
    uint8_t* const images[4] = {rom1, rom2, rom3, rom4};
    rom = images[image & 3];
    return "";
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
    if (read_regular(path, state_size(), b, why, Longer::Kept)) why = decode_state(b);
    if (!why.empty()) {
        std::printf("Could not load the state from %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    std::printf("State loaded from %s\n", path.c_str());
    return true;
}

void init_savestate(const std::string& cart_path) {
    state_file = state_path_for(cart_path);
    f2_down = f3_down = false;
    hooks_add_frame(savestate_poll_keys);
}

void savestate_poll_keys() {
    const bool f2 = key[KEY_F2] != 0;
    const bool f3 = key[KEY_F3] != 0;
    if (f2 && !f2_down) save_state(state_file);
    if (f3 && !f3_down) load_state(state_file);
    f2_down = f2;
    f3_down = f3;
}
