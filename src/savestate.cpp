// Save states: the machine's fields written field by field, little-endian,
// in one fixed order, behind a header that lets a load refuse anything it
// cannot trust before it touches the machine. Each field carries the values a
// running machine can give it, and a load refuses a file with any other: a
// sound CRC only says the bytes are the ones written, not that they came
// from this program.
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
#include "hooks.h"
#include "in_file.h"
#include "host_input.h"
#include "main.h"
#include "out_file.h"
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
// and the bank mode. A state holds this so it is never loaded into another
// cartridge, or under another BIOS.
uint32_t images_identity() {
    const Rom& r = machine.rom;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const uint8_t* image : {r.rom1, r.rom2, r.rom3, r.rom4}) crc = crc32(crc, image, ROM_IMAGE_SIZE);
    const uint8_t bank = static_cast<uint8_t>(r.bank);
    crc = crc32(crc, &bank, 1);
    return static_cast<uint32_t>(crc);
}

// How many bank images the cartridge's bank mode can select (bank_switch):
// two for 4 KB, four for 8 KB, and otherwise only the one it starts on.
int64_t selectable_images(const Rom& r) { return r.bank == 3 ? 4 : r.bank == 2 ? 2 : 1; }

// The values a field holds in a machine that runs: lo to hi in steps of
// `step`, `extra` besides (unless it is NO_EXTRA), and never one of the bits
// of `clear`. A load refuses every other value.
constexpr int64_t NO_EXTRA = INT64_MIN;
struct Range {
    int64_t lo, hi;
    int64_t step = 1;
    int64_t extra = NO_EXTRA;
    int64_t clear = 0;
    bool holds(int64_t v) const {
        return v == extra || (v >= lo && v <= hi && (v - lo) % step == 0 && (v & clear) == 0);
    }
};

constexpr Range ANY_BYTE{0, 0xFF};
constexpr Range ANY_WORD{0, 0xFFFF};
constexpr Range FLAG{0, 1};
// A flag kept in the form of its PSW bit: 0 or the bit.
constexpr Range flag_bit(int64_t bit) { return {0, bit, bit}; }

// The frame-buffer line of the last band drawn in a frame: bands are drawn
// only in the display phase, at most at the instruction end that reaches the
// vertical blank, MAX_INSTRUCTION_CYCLES past VBLANK_START - 1.
constexpr int32_t LAST_BAND_LINE =
    (VBLANK_START - 1 + MAX_INSTRUCTION_CYCLES) / RASTER_CYCLES_PER_LINE - RASTER_LINE_OFFSET;

// The frame clock in each frame phase: 0 before the first frame start, 1 the
// display part, 2 the vertical blank, 3 its late part. The phase moves on at
// the instruction end that reaches its boundary.
constexpr Range PHASE_CLOCK[4] = {
    {0, CYCLES_PER_FRAME},
    {0, VBLANK_START - 1},
    {VBLANK_START, LATE_VBLANK - 1},
    {LATE_VBLANK, CYCLES_PER_FRAME},
};

// Every field of a state file after its header and the images' identity, in
// file order, each with its name and the values a running machine can give
// it. The same walk writes, counts, checks and reads, so the file, the checks
// and the machine never disagree: a field added here is saved, loaded and
// checked. `image` is the selected bank image (0 for rom1 to 3 for rom4).
template <class Io> void walk_state(Io& io, Machine& m, uint8_t& image) {
    io(image, "image", Range{0, selectable_images(m.rom) - 1});
    // CPU. The program counter is any 16-bit value: a runaway stepped in the
    // debugger goes on past the image (whose fetch then reads 0) and wraps.
    io(m.cpu.acc, "acc", ANY_BYTE);
    io(m.cpu.cy, "cy", FLAG);
    io(m.cpu.ac, "ac", flag_bit(0x40));
    io(m.cpu.f0, "f0", flag_bit(0x20));
    io(m.cpu.f1, "f1", FLAG);
    io(m.cpu.bs, "bs", flag_bit(0x10));
    io(m.cpu.psw, "psw", ANY_BYTE);
    // Calls, returns and interrupts move sp a whole two-byte entry at a time
    // round the ring.
    io(m.cpu.sp, "sp", Range{STACK_BASE, STACK_TOP - 1, STACK_SLOT_BYTES});
    io(m.cpu.reg_pnt, "reg_pnt", Range{BANK0_BASE, BANK1_BASE, BANK1_BASE - BANK0_BASE});
    io(m.cpu.pc, "pc", ANY_WORD);
    io(m.cpu.lastpc, "lastpc", ANY_WORD);
    io(m.cpu.A11, "A11", flag_bit(0x800));
    io(m.cpu.A11ff, "A11ff", flag_bit(0x800));
    io(m.cpu.irq_ex, "irq_ex", Range{0, 2});
    io(m.cpu.xirq_en, "xirq_en", FLAG);
    io(m.cpu.tirq_en, "tirq_en", FLAG);
    io(m.cpu.timer, "timer", ANY_BYTE);
    io(m.cpu.timer_on, "timer_on", FLAG);
    io(m.cpu.count_on, "count_on", FLAG);
    io(m.cpu.t_flag, "t_flag", FLAG);
    io(m.cpu.t0, "t0", Range{0, 0});  // nothing drives T0
    io(m.cpu.p1, "p1", ANY_BYTE);
    io(m.cpu.p2, "p2", ANY_BYTE);
    io(m.cpu.clk, "clk", Range{0, MAX_INSTRUCTION_CYCLES + IRQ_ENTRY_CYCLES});
    io.bytes(m.cpu.intRAM, sizeof m.cpu.intRAM, "intRAM", ANY_BYTE);
    // Bus devices and the sound interrupt latch. The latches hold a beam
    // position as the bus reads compute it.
    io.bytes(m.bus.extRAM, sizeof m.bus.extRAM, "extRAM", ANY_BYTE);
    io(m.bus.y_latch, "y_latch", Range{0, LINE_OFF_SCREEN, 1, 0xFF});
    io(m.bus.x_latch, "x_latch", Range{0, (CYCLES_PER_LINE - 1) * COLUMN_STEP, COLUMN_STEP});
    io(m.sound.sound_IRQ, "sound_IRQ", FLAG);
    // Frame clock, as it stands between two instructions.
    io(m.bus.master_clk, "master_clk", Range{0, CYCLES_PER_FRAME});
    io(m.bus.h_clk, "h_clk", Range{0, CYCLES_PER_LINE - 1});
    io(m.bus.state, "state", Range{0, 3});
    io(m.bus.frame, "frame", Range{0, FRAME_COUNT_WRAP - 1});
    io(m.bus.master_count, "master_count", Range{0, TIMER_PRESCALE - 1});
    // VDC: registers (the sound generator's among them, any value the
    // program wrote), the band position, the picture and the collision state
    // drawn so far. Bands start and end on whole lines.
    io.bytes(m.vdc.VDCwrite, sizeof m.vdc.VDCwrite, "VDCwrite", ANY_BYTE);
    io(m.vdc.last_line, "last_line", Range{0, LAST_BAND_LINE});
    io(m.vdc.clip_low, "clip_low", Range{0, int64_t{LAST_BAND_LINE} * FB_WIDTH, FB_WIDTH});
    io(m.vdc.clip_high, "clip_high", Range{0, FB_SIZE, FB_WIDTH});
    io.bytes(m.vdc.coltab, sizeof m.vdc.coltab, "coltab", Range{0, 0xFF, 1, NO_EXTRA, COLLISION_UNUSED_BIT});
    io.bytes(m.vdc.vscreen, FB_SIZE, "vscreen", Range{0, static_cast<int64_t>(std::size(colortable)) - 1});
    io.bytes(m.vdc.col, FB_SIZE, "col", Range{0, 0xFF, 1, NO_EXTRA, COLLISION_UNUSED_BIT});
    // The debugger's controller override.
    io(m.input.stick1, "stick1", ANY_BYTE);
}

struct Writer {
    std::vector<uint8_t>& out;
    template <class T> void operator()(T& v, const char*, const Range&) {
        const uint64_t u = static_cast<uint64_t>(v);
        for (size_t i = 0; i < sizeof(T); i++) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    void bytes(uint8_t* p, size_t n, const char*, const Range&) { out.insert(out.end(), p, p + n); }
};

struct Counter {
    size_t n = 0;
    template <class T> void operator()(T&, const char*, const Range&) { n += sizeof(T); }
    void bytes(uint8_t*, size_t len, const char*, const Range&) { n += len; }
};

template <class T> T get_le(const uint8_t* p) {
    uint64_t u = 0;
    for (size_t i = 0; i < sizeof(T); i++) u |= uint64_t{p[i]} << (8 * i);
    return static_cast<T>(u);
}

struct Reader {
    const uint8_t* p;
    template <class T> void operator()(T& v, const char*, const Range&) {
        v = get_le<T>(p);
        p += sizeof(T);
    }
    void bytes(uint8_t* dst, size_t n, const char*, const Range&) {
        std::memcpy(dst, p, n);
        p += n;
    }
};

// Reads the fields from the file without storing them, and keeps the first
// that lies outside its range as the reason for a refusal. It remembers
// where each field lies in the file, so that the fields that must agree with
// each other can then be compared as the file has them.
struct Checker {
    const uint8_t* p;
    std::string why;
    struct Seen {
        const void* field;
        const uint8_t* at;  // the field's bytes in the file
    };
    std::vector<Seen> seen;

    template <class T> void operator()(T& v, const char* name, const Range& r) {
        const T got = get_le<T>(p);
        seen.push_back({&v, p});
        p += sizeof(T);
        if (why.empty() && !r.holds(got)) why = std::string(name) + " is " + std::to_string(int64_t{got});
    }
    void bytes(uint8_t* dst, size_t n, const char* name, const Range& r) {
        seen.push_back({dst, p});
        // The picture and the collision buffer are 80000 bytes each: the
        // range is asked once per byte value, not once per byte, the bytes
        // are taken eight at a time, and looked at one by one only to name
        // one found wrong.
        uint8_t impossible[256];
        for (int v = 0; v < 256; v++) impossible[v] = r.holds(v) ? 0 : 1;
        uint8_t any = 0;
        size_t k = 0;
        for (; k + 8 <= n; k += 8) {
            const uint8_t* b = p + k;
            any |= impossible[b[0]] | impossible[b[1]] | impossible[b[2]] | impossible[b[3]] | impossible[b[4]] |
                   impossible[b[5]] | impossible[b[6]] | impossible[b[7]];
        }
        for (; k < n; k++) any |= impossible[p[k]];
        for (size_t i = 0; any && why.empty(); i++)
            if (impossible[p[i]]) why = std::string(name) + "[" + std::to_string(i) + "] is " + std::to_string(p[i]);
        p += n;
    }

    const uint8_t* where(const void* field) const {
        for (const Seen& s : seen)
            if (s.field == field) return s.at;
        std::abort();  // every field asked for is in the walk
    }
    // The file's value of a field of the walk.
    template <class T> int64_t value(const T& field) const { return get_le<T>(where(&field)); }
    // The file's bytes of an array of the walk.
    const uint8_t* array(const uint8_t* field) const { return where(field); }
};

std::string field_is(const char* name, int64_t v) { return std::string(name) + " is " + std::to_string(v); }
std::string and_field(const char* name, int64_t v) { return std::string(name) + " " + std::to_string(v); }

// What no one field's range says: fields a running machine keeps in step
// with each other. Empty when the file's fields agree; otherwise the reason.
std::string disagreement(const Checker& c, const Machine& m) {
    // The register bank pointer follows the bank select bit.
    if (c.value(m.cpu.reg_pnt) != (c.value(m.cpu.bs) ? BANK1_BASE : BANK0_BASE))
        return field_is("reg_pnt", c.value(m.cpu.reg_pnt)) + " with " + and_field("bs", c.value(m.cpu.bs));
    // The bank bit in force is the flip-flop's outside an interrupt and 0
    // inside one (the flip-flop then waits for RETR).
    if (c.value(m.cpu.A11) != (c.value(m.cpu.irq_ex) ? 0 : c.value(m.cpu.A11ff)))
        return field_is("A11", c.value(m.cpu.A11)) + " with " + and_field("A11ff", c.value(m.cpu.A11ff)) + " and " +
               and_field("irq_ex", c.value(m.cpu.irq_ex));
    if (!PHASE_CLOCK[c.value(m.bus.state)].holds(c.value(m.bus.master_clk)))
        return field_is("master_clk", c.value(m.bus.master_clk)) + " with " + and_field("state", c.value(m.bus.state));
    // Only the classes' entries of the collision table gather anything: the
    // entry of each class's own collision bit.
    const uint8_t* table = c.array(m.vdc.coltab);
    for (size_t i = 0; i < sizeof m.vdc.coltab; i++) {
        const bool a_class = i != 0 && (i & (i - 1)) == 0 && i != COLLISION_UNUSED_BIT;
        if (table[i] != 0 && !a_class) return "coltab[" + std::to_string(i) + "] is " + std::to_string(table[i]);
    }
    return "";
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

// Bytes in a file of this version: the header, the identity and the fields.
size_t state_size() {
    Counter c;
    uint8_t image = 0;
    walk_state(c, machine, image);
    return HEADER_SIZE + IDENTITY_SIZE + c.n;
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
    b.resize(HEADER_SIZE + IDENTITY_SIZE);
    put32(b, HEADER_SIZE, images_identity());
    Writer w{b};
    uint8_t image = static_cast<uint8_t>(machine.rom.selected());
    walk_state(w, machine, image);
    put32(b, AT_LENGTH, static_cast<uint32_t>(b.size()));
    put32(b, AT_CRC, crc_after_header(b));
    return b;
}

std::string decode_state(const std::vector<uint8_t>& b, bool* impossible) {
    if (impossible) *impossible = false;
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

    // Every field in its range and the fields in step with each other, as
    // a running machine has them, before anything is stored.
    uint8_t image = 0;
    Checker c{b.data() + HEADER_SIZE + IDENTITY_SIZE, {}, {}};
    walk_state(c, machine, image);
    const std::string why = c.why.empty() ? disagreement(c, machine) : c.why;
    if (!why.empty()) {
        if (impossible) *impossible = true;
        return why;
    }

    // Sound from here on: nothing can fail any more.
    Reader r{b.data() + HEADER_SIZE + IDENTITY_SIZE};
    walk_state(r, machine, image);
    machine.rom.rom = machine.rom.image(image);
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
    bool impossible = false;
    if (read_regular(path, state_size(), b, why, Longer::Kept)) why = decode_state(b, &impossible);
    if (impossible) {
        std::printf("Bad state file %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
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
