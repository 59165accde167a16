// Save states: the machine's globals written field by field, little-endian,
// in one fixed order, behind a header that lets a load refuse anything it
// cannot trust before it touches the machine.
#include "savestate.h"

#include <allegro.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpu.h"
#include "hooks.h"
#include "host_input.h"
#include "main.h"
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
    for (const uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4}) crc = crc32(crc, image, ROM_IMAGE_SIZE);
    const uint8_t bank = static_cast<uint8_t>(app_data.bank);
    crc = crc32(crc, &bank, 1);
    return static_cast<uint32_t>(crc);
}

uint8_t selected_image() {
    if (machine.rom.rom == machine.rom.rom2) return 1;
    if (machine.rom.rom == machine.rom.rom3) return 2;
    if (machine.rom.rom == machine.rom.rom4) return 3;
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

// Everything the next frame depends on, in file order, as a file of
// `version` holds it. The same walk writes and reads, so the two can never
// disagree.
template <class Io> void walk_machine(Io& io, uint32_t version = STATE_VERSION) {
    // CPU.
    io(machine.cpu.acc); io(machine.cpu.cy); io(machine.cpu.ac); io(machine.cpu.f0); io(machine.cpu.f1); io(machine.cpu.bs); io(machine.cpu.psw); io(machine.cpu.sp); io(machine.cpu.reg_pnt);
    io(machine.cpu.pc); io(machine.cpu.lastpc); io(machine.cpu.A11); io(machine.cpu.A11ff);
    io(machine.cpu.irq_ex); io(machine.cpu.xirq_en); io(machine.cpu.tirq_en);
    io(machine.cpu.timer); io(machine.cpu.timer_on); io(machine.cpu.count_on); io(machine.cpu.t_flag); io(machine.cpu.t0);
    io(machine.cpu.p1); io(machine.cpu.p2); io(machine.cpu.clk);
    io.bytes(machine.cpu.intRAM, sizeof machine.cpu.intRAM);
    // Bus devices and the sound interrupt latch.
    io.bytes(machine.bus.extRAM, sizeof machine.bus.extRAM);
    io(machine.bus.y_latch); io(machine.bus.x_latch); io(machine.sound.sound_IRQ);
    // Frame clock.
    io(machine.bus.master_clk); io(machine.bus.h_clk); io(machine.bus.state); io(machine.bus.frame); io(machine.bus.master_count);
    // VDC: registers (the sound generator's among them), the band position,
    // the picture and the collision state drawn so far.
    io.bytes(machine.vdc.VDCwrite, sizeof machine.vdc.VDCwrite);
    io(machine.vdc.last_line); io(machine.vdc.clip_low); io(machine.vdc.clip_high);
    io.bytes(machine.vdc.coltab, sizeof machine.vdc.coltab);
    io.bytes(machine.vdc.vscreen, FB_SIZE);
    io.bytes(machine.vdc.col, FB_SIZE);
    // The debugger's controller override.
    io(machine.input.stick1);
    // The sound clock; 0 in a file from before it.
    if (version >= 2) {
        io(machine.sound.sound_clock);
    } else {
        machine.sound.sound_clock = 0;
    }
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
size_t state_size(uint32_t version) {
    Counter c;
    walk_machine(c, version);
    return HEADER_SIZE + 4 + 1 + c.n;
}

uint32_t crc_after_header(const std::vector<uint8_t>& b) {
    uLong crc = crc32(0L, Z_NULL, 0);
    return static_cast<uint32_t>(crc32(crc, b.data() + CRC_END, static_cast<uInt>(b.size() - CRC_END)));
}

// Reads a whole regular file; the reason for a failure goes to `why`.
bool read_whole(const std::string& path, std::vector<uint8_t>& out, std::string& why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) why = "read error";
    return !failed;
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
    if (version < STATE_OLDEST_VERSION || version > STATE_VERSION) {
        return "format version " + std::to_string(version) + ", this program reads versions " +
               std::to_string(STATE_OLDEST_VERSION) + " to " + std::to_string(STATE_VERSION);
    }
    // Each version has one size; the length field tells a cut file from a
    // damaged one.
    const size_t expected = state_size(version);
    const uint32_t length = get32(b, AT_LENGTH);
    if (b.size() < length || b.size() < expected) return "truncated";
    if (length != expected || b.size() != expected) return "corrupted (wrong length)";
    if (get32(b, AT_CRC) != crc_after_header(b)) return "corrupted (checksum mismatch)";
    if (get32(b, HEADER_SIZE) != images_identity()) return "made with another BIOS or cartridge";

    // Sound from here on: nothing can fail any more.
    Reader r{b.data() + HEADER_SIZE + 4};
    uint8_t image = 0;
    r(image);
    walk_machine(r, version);
    uint8_t* const images[4] = {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4};
    machine.rom.rom = images[image & 3];
    return "";
}

bool save_state(const std::string& path) {
    const std::vector<uint8_t> b = encode_state();
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    std::string why = ok ? "" : std::strerror(errno);
    if (ok && std::fwrite(b.data(), 1, b.size(), f) != b.size()) {
        ok = false;
        why = std::strerror(errno);
    }
    if (f && std::fclose(f) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        why = std::strerror(errno);
    }
    if (!ok) {
        if (f) std::remove(temp.c_str());
        std::printf("Could not save the state to %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    std::printf("State saved to %s\n", path.c_str());
    return true;
}

bool load_state(const std::string& path) {
    std::vector<uint8_t> b;
    std::string why;
    if (read_whole(path, b, why)) why = decode_state(b);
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
    const bool f2 = host_key_down(KEY_F2);
    const bool f3 = host_key_down(KEY_F3);
    if (f2 && !f2_down) save_state(state_file);
    if (f3 && !f3_down) load_state(state_file);
    f2_down = f2;
    f3_down = f3;
}
