// The machine's one list of fields (walk_state), each with the values a
// running machine can give it, and everything built on the list: the size,
// the save, the checks and the load, the clearing, and the field a byte
// belongs to. The same walk does all of them, so they never disagree: a
// field added here is saved, loaded, checked and cleared.
#include "state.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio.h"
#include "cpu.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

constexpr char MACHINE_TAG[4] = {'M', 'C', 'H', 'N'};

using Range = FieldRange;
constexpr int64_t NO_EXTRA = FieldRange::NO_EXTRA;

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

// The sound clock, in thirds of a sample: less than one buffer's worth.
// It goes past that only inside the vertical blank's sound step, which adds
// a frame and takes a buffer off again before anything else runs (the hot
// keys come before it, a host's frame after it, the debugger between
// instructions), so no state is ever taken of a clock at 3456 or more.
constexpr Range SOUND_CLOCK{0, SOUND_CLOCK_PER_BUFFER - 1};

// How many bank images the cartridge's bank mode can select (bank_switch):
// two for 4 KB, four for 8 KB, and otherwise only the one it starts on.
int64_t selectable_images(const Rom& r) { return r.bank == 3 ? 4 : r.bank == 2 ? 2 : 1; }

// Every field of the machine section, in its order, each with its name, the
// values a running machine can give it and the section version it came in.
// `image` is the selected bank image (0 for rom1 to 3 for rom4). M is
// Machine or const Machine.
template <class Io, class M> void walk_state(Io& io, M& m, uint8_t& image) {
    io(image, "image", Range{0, selectable_images(m.rom) - 1});
    // CPU. The program counter is any 16-bit value: a runaway stepped in the
    // debugger goes on past the image (whose fetch then reads 0) and wraps.
    auto& c = m.cpu;
    io(c.acc, "acc", ANY_BYTE);
    io(c.cy, "cy", FLAG);
    io(c.ac, "ac", flag_bit(0x40));
    io(c.f0, "f0", flag_bit(0x20));
    io(c.f1, "f1", FLAG);
    io(c.bs, "bs", flag_bit(0x10));
    io(c.psw, "psw", ANY_BYTE);
    // Calls, returns and interrupts move sp a whole two-byte entry at a time
    // round the ring.
    io(c.sp, "sp", Range{STACK_BASE, STACK_TOP - 1, STACK_SLOT_BYTES});
    io(c.reg_pnt, "reg_pnt", Range{BANK0_BASE, BANK1_BASE, BANK1_BASE - BANK0_BASE});
    io(c.pc, "pc", ANY_WORD);
    io(c.lastpc, "lastpc", ANY_WORD);
    io(c.A11, "A11", flag_bit(0x800));
    io(c.A11ff, "A11ff", flag_bit(0x800));
    io(c.irq_ex, "irq_ex", Range{0, 2});
    io(c.xirq_en, "xirq_en", FLAG);
    io(c.tirq_en, "tirq_en", FLAG);
    io(c.timer, "timer", ANY_BYTE);
    io(c.timer_on, "timer_on", FLAG);
    io(c.count_on, "count_on", FLAG);
    io(c.t_flag, "t_flag", FLAG);
    io(c.t0, "t0", Range{0, 0});  // nothing drives T0
    io(c.p1, "p1", ANY_BYTE);
    io(c.p2, "p2", ANY_BYTE);
    io(c.clk, "clk", Range{0, MAX_INSTRUCTION_CYCLES + IRQ_ENTRY_CYCLES});
    io.bytes(c.intRAM, sizeof c.intRAM, "intRAM", ANY_BYTE);
    // Bus devices and the sound interrupt latch. The latches hold a beam
    // position as the bus reads compute it.
    auto& b = m.bus;
    io.bytes(b.extRAM, sizeof b.extRAM, "extRAM", ANY_BYTE);
    io(b.y_latch, "y_latch", Range{0, LINE_OFF_SCREEN, 1, 0xFF});
    io(b.x_latch, "x_latch", Range{0, (CYCLES_PER_LINE - 1) * COLUMN_STEP, COLUMN_STEP});
    io(m.sound.sound_IRQ, "sound_IRQ", FLAG);
    // Frame clock, as it stands between two instructions.
    io(b.master_clk, "master_clk", Range{0, CYCLES_PER_FRAME});
    io(b.h_clk, "h_clk", Range{0, CYCLES_PER_LINE - 1});
    io(b.state, "state", Range{0, 3});
    io(b.frame, "frame", Range{0, FRAME_COUNT_WRAP - 1});
    io(b.master_count, "master_count", Range{0, TIMER_PRESCALE - 1});
    // VDC: registers (the sound generator's among them, any value the
    // program wrote), the band position, the picture and the collision state
    // drawn so far. Bands start and end on whole lines.
    auto& v = m.vdc;
    io.bytes(v.VDCwrite, sizeof v.VDCwrite, "VDCwrite", ANY_BYTE);
    io(v.last_line, "last_line", Range{0, LAST_BAND_LINE});
    io(v.clip_low, "clip_low", Range{0, int64_t{LAST_BAND_LINE} * FB_WIDTH, FB_WIDTH});
    io(v.clip_high, "clip_high", Range{0, FB_SIZE, FB_WIDTH});
    io.bytes(v.coltab, sizeof v.coltab, "coltab", Range{0, 0xFF, 1, NO_EXTRA, COLLISION_UNUSED_BIT});
    io.bytes(v.vscreen, FB_SIZE, "vscreen", Range{0, static_cast<int64_t>(sizeof colortable / sizeof colortable[0]) - 1});
    io.bytes(v.col, FB_SIZE, "col", Range{0, 0xFF, 1, NO_EXTRA, COLLISION_UNUSED_BIT});
    // The debugger's controller override.
    io(m.input.stick1, "stick1", ANY_BYTE);
    // Since version 2.
    if (io.version >= 2) io(m.sound.sound_clock, "sound_clock", SOUND_CLOCK);
}

template <class T> T get_le(const uint8_t* p) {
    uint64_t u = 0;
    for (size_t i = 0; i < sizeof(T); i++) u |= uint64_t{p[i]} << (8 * i);
    return static_cast<T>(u);
}

template <class T> void put_le(uint8_t* p, T v) {
    const uint64_t u = static_cast<uint64_t>(v);
    for (size_t i = 0; i < sizeof(T); i++) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

struct Counter {
    uint16_t version;
    size_t n = 0;
    template <class T> void operator()(const T&, const char*, const Range&) { n += sizeof(T); }
    void bytes(const uint8_t*, size_t len, const char*, const Range&) { n += len; }
};

struct Writer {
    uint16_t version;
    uint8_t* p;
    const void* skipped = nullptr;  // arrays whose bytes are left as they are
    const void* also = nullptr;
    template <class T> void operator()(const T& v, const char*, const Range&) {
        put_le(p, v);
        p += sizeof(T);
    }
    void bytes(const uint8_t* src, size_t n, const char*, const Range&) {
        if (src != skipped && src != also) std::memcpy(p, src, n);
        p += n;
    }
};

// The offset of one field's bytes in the section's fields.
struct Offset {
    uint16_t version;
    uintptr_t field;
    size_t at = 0;
    bool found = false;
    template <class T> void operator()(const T& v, const char*, const Range&) { see(&v, sizeof(T)); }
    void bytes(const uint8_t* p, size_t n, const char*, const Range&) { see(p, n); }
    void see(const void* p, size_t n) {
        if (reinterpret_cast<uintptr_t>(p) == field) found = true;
        if (!found) at += n;
    }
};

struct Reader {
    uint16_t version;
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

// The range of one field: a member of the machine, or a byte of one of its
// arrays.
struct Finder {
    uint16_t version;
    uintptr_t field;
    bool found = false;
    Range range{0, 0};
    template <class T> void operator()(const T& v, const char*, const Range& r) {
        if (reinterpret_cast<uintptr_t>(&v) == field) take(r);
    }
    void bytes(const uint8_t* p, size_t n, const char*, const Range& r) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        if (field >= at && field - at < n) take(r);
    }
    void take(const Range& r) {
        if (found) return;
        found = true;
        range = r;
    }
};

struct Zeroer {
    uint16_t version;
    template <class T> void operator()(T& v, const char*, const Range&) { v = 0; }
    void bytes(uint8_t* dst, size_t n, const char*, const Range&) { std::memset(dst, 0, n); }
};

// The field that holds one byte of a section's fields.
struct Locator {
    uint16_t version;
    size_t want, at = 0;
    char* out;
    size_t out_size;
    bool found = false;
    template <class T> void operator()(const T&, const char* name, const Range&) {
        if (!found && want >= at && want < at + sizeof(T)) {
            std::snprintf(out, out_size, "%s", name);
            found = true;
        }
        at += sizeof(T);
    }
    void bytes(const uint8_t*, size_t n, const char* name, const Range&) {
        if (!found && want >= at && want < at + n) {
            std::snprintf(out, out_size, "%s[%zu]", name, want - at);
            found = true;
        }
        at += n;
    }
};

// Reads the fields from the bytes without storing them, and keeps the first
// that lies outside its range as the reason for a refusal. It remembers
// where each field lies, so that the fields that must agree with each other
// can then be compared as the bytes have them.
struct Checker {
    uint16_t version;
    const uint8_t* p;
    char* why;
    size_t why_size;
    struct Seen {
        const void* field;
        const uint8_t* at;  // the field's bytes in the form
    };
    Seen seen[64] = {};
    int count = 0;

    void note(const void* field) {
        if (count == static_cast<int>(sizeof seen / sizeof seen[0])) std::abort();  // the list outgrew its notes
        seen[count++] = {field, p};
    }
    template <class T> void operator()(const T& v, const char* name, const Range& r) {
        const T got = get_le<T>(p);
        note(&v);
        p += sizeof(T);
        if (!why[0] && !r.holds(got)) std::snprintf(why, why_size, "%s is %lld", name, static_cast<long long>(got));
    }
    void bytes(const uint8_t* dst, size_t n, const char* name, const Range& r) {
        note(dst);
        // The picture and the collision buffer are 80000 bytes each: a range
        // of whole steps is asked of the bytes' least, greatest and OR, in
        // plain loops the compiler makes vector code of; the bytes are looked
        // at one by one only to name one found wrong.
        bool any = false;
        if (r.step == 1 && r.extra == NO_EXTRA) {
            uint8_t lo = 0xFF, hi = 0, bits = 0;
            for (size_t k = 0; k < n; k++) {
                lo = p[k] < lo ? p[k] : lo;
                hi = p[k] > hi ? p[k] : hi;
                bits = static_cast<uint8_t>(bits | p[k]);
            }
            any = n > 0 && (lo < r.lo || hi > r.hi || (bits & r.clear) != 0);
        } else {
            for (size_t k = 0; k < n && !any; k++) any = !r.holds(p[k]);
        }
        for (size_t i = 0; any && !why[0]; i++)
            if (!r.holds(p[i])) std::snprintf(why, why_size, "%s[%zu] is %u", name, i, p[i]);
        p += n;
    }

    const uint8_t* where(const void* field) const {
        for (int i = 0; i < count; i++)
            if (seen[i].field == field) return seen[i].at;
        std::abort();  // every field asked for is in the walk
    }
    // The form's value of a field of the walk.
    template <class T> int64_t value(const T& field) const { return get_le<T>(where(&field)); }
    // The form's bytes of an array of the walk.
    const uint8_t* array(const uint8_t* field) const { return where(field); }
};

// What no one field's range says: fields a running machine keeps in step
// with each other. Leaves `why` empty when the fields agree.
void disagreement(const Checker& c, const Machine& m, char* why, size_t n) {
    const Cpu& cpu = m.cpu;
    // The register bank pointer follows the bank select bit.
    if (c.value(cpu.reg_pnt) != (c.value(cpu.bs) ? BANK1_BASE : BANK0_BASE)) {
        std::snprintf(why, n, "reg_pnt is %lld with bs %lld", static_cast<long long>(c.value(cpu.reg_pnt)),
                      static_cast<long long>(c.value(cpu.bs)));
        return;
    }
    // The bank bit in force is the flip-flop's outside an interrupt and 0
    // inside one (the flip-flop then waits for RETR).
    if (c.value(cpu.A11) != (c.value(cpu.irq_ex) ? 0 : c.value(cpu.A11ff))) {
        std::snprintf(why, n, "A11 is %lld with A11ff %lld and irq_ex %lld", static_cast<long long>(c.value(cpu.A11)),
                      static_cast<long long>(c.value(cpu.A11ff)), static_cast<long long>(c.value(cpu.irq_ex)));
        return;
    }
    if (!PHASE_CLOCK[c.value(m.bus.state)].holds(c.value(m.bus.master_clk))) {
        std::snprintf(why, n, "master_clk is %lld with state %lld", static_cast<long long>(c.value(m.bus.master_clk)),
                      static_cast<long long>(c.value(m.bus.state)));
        return;
    }
    // Only the classes' entries of the collision table gather anything: the
    // entry of each class's own collision bit.
    const uint8_t* table = c.array(m.vdc.coltab);
    for (size_t i = 0; i < sizeof m.vdc.coltab; i++) {
        const bool a_class = i != 0 && (i & (i - 1)) == 0 && i != COLLISION_UNUSED_BIT;
        if (table[i] != 0 && !a_class) {
            std::snprintf(why, n, "coltab[%zu] is %u", i, table[i]);
            return;
        }
    }
}

StateLoad refused(bool impossible, const char* why) {
    StateLoad r;
    r.impossible = impossible;
    std::snprintf(r.why, sizeof r.why, "%s", why);
    return r;
}

}  // namespace

size_t machine_section_size(const Machine& m, uint16_t version) {
    if (version < MACHINE_SECTION_OLDEST || version > MACHINE_SECTION_VERSION) return 0;
    Counter c{version};
    uint8_t image = 0;
    walk_state(c, m, image);
    return c.n;
}

size_t state_size(const Machine& m) { return STATE_SECTION_HEADER + machine_section_size(m, MACHINE_SECTION_VERSION); }

size_t save_state_except(const Machine& m, uint8_t* out, size_t capacity, const void* skipped, const void* also) {
    const size_t size = state_size(m);
    if (capacity < size) return 0;
    std::memcpy(out, MACHINE_TAG, sizeof MACHINE_TAG);
    put_le<uint16_t>(out + 4, MACHINE_SECTION_VERSION);
    put_le<uint32_t>(out + 6, static_cast<uint32_t>(size - STATE_SECTION_HEADER));
    Writer w{MACHINE_SECTION_VERSION, out + STATE_SECTION_HEADER, skipped, also};
    uint8_t image = static_cast<uint8_t>(m.rom.selected());
    walk_state(w, m, image);
    return size;
}

size_t save_state(const Machine& m, uint8_t* out, size_t capacity) {
    return save_state_except(m, out, capacity, nullptr);
}

size_t state_offset_of(const Machine& m, const void* field) {
    Offset o{MACHINE_SECTION_VERSION, reinterpret_cast<uintptr_t>(field)};
    uint8_t image = 0;
    walk_state(o, m, image);
    return o.found ? STATE_SECTION_HEADER + o.at : 0;
}

StateLoad load_state(Machine& m, const uint8_t* in, size_t size) {
    // The sections: each one known, of a version this program reads and of
    // that version's length. Today the machine section is the only one.
    const uint8_t* machine_fields = nullptr;
    uint16_t machine_version = 0;
    for (size_t at = 0; at < size;) {
        if (size - at < STATE_SECTION_HEADER) return refused(false, "truncated");
        const uint8_t* h = in + at;
        const uint16_t version = get_le<uint16_t>(h + 4);
        const uint32_t length = get_le<uint32_t>(h + 6);
        if (std::memcmp(h, MACHINE_TAG, sizeof MACHINE_TAG) != 0 || machine_fields)
            return refused(false, "a section this program does not know");
        const size_t expected = machine_section_size(m, version);
        if (expected == 0) {
            StateLoad r;
            std::snprintf(r.why, sizeof r.why, "machine section version %u, this program reads versions %u to %u",
                          version, MACHINE_SECTION_OLDEST, MACHINE_SECTION_VERSION);
            return r;
        }
        if (length > size - at - STATE_SECTION_HEADER) return refused(false, "truncated");
        if (length != expected) return refused(false, "corrupted (wrong length)");
        machine_fields = h + STATE_SECTION_HEADER;
        machine_version = version;
        at += STATE_SECTION_HEADER + length;
    }
    if (!machine_fields) return refused(false, "no machine section");

    // Every field in its range and the fields in step with each other, as
    // a running machine has them, before anything is stored.
    StateLoad r;
    uint8_t image = 0;
    Checker c{machine_version, machine_fields, r.why, sizeof r.why};
    walk_state(c, static_cast<const Machine&>(m), image);
    if (!r.why[0]) disagreement(c, m, r.why, sizeof r.why);
    if (r.why[0]) {
        r.impossible = true;
        return r;
    }

    // Sound from here on: nothing can fail any more.
    Reader rd{machine_version, machine_fields};
    walk_state(rd, m, image);
    if (machine_version < 2) m.sound.sound_clock = 0;
    m.rom.rom = m.rom.image(image);
    r.ok = true;
    return r;
}

void clear_state(Machine& m) {
    Zeroer z{MACHINE_SECTION_VERSION};
    uint8_t image = 0;
    walk_state(z, m, image);
}

void state_field_at(const Machine& m, size_t offset, char* out, size_t out_size) {
    if (offset < STATE_SECTION_HEADER) {
        std::snprintf(out, out_size, "section header");
        return;
    }
    Locator l{MACHINE_SECTION_VERSION, offset - STATE_SECTION_HEADER, 0, out, out_size};
    uint8_t image = 0;
    walk_state(l, m, image);
    if (!l.found) std::snprintf(out, out_size, "past the end");
}

bool state_field_range(const Machine& m, const void* field, FieldRange& out) {
    Finder f{MACHINE_SECTION_VERSION, reinterpret_cast<uintptr_t>(field)};
    uint8_t image = 0;
    walk_state(f, m, image);
    if (f.found) out = f.range;
    return f.found;
}
