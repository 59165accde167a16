// The 8048 processor: state, PSW, stack ring, reset, the two interrupt
// entries and the interpreter, one instruction per call of exec().
#include "cpu.h"

#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "vmachine.h"

namespace {

// Threaded dispatch in the block interpreter needs labels as values (GCC
// and clang; not WebAssembly, where it decodes with a switch).
#if defined(__GNUC__) && !defined(__EMSCRIPTEN__)
#define ZORVIC_THREADED 1
#else
#define ZORVIC_THREADED 0
#endif
// The copies of each instruction in the block interpreter are made by
// inlining execute(). Unoptimised and sanitizer builds call one copy
// instead: forced inlining there takes minutes to compile.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_SANITIZED 1
#endif
#if defined(__OPTIMIZE__) && !defined(ZV_SANITIZED)
#define ZV_EXECUTE_INLINE [[gnu::always_inline]]
#else
#define ZV_EXECUTE_INLINE [[gnu::noinline]]
#endif
// X(h, l) for every opcode 0xhl, in order.
#define ZV_ROW(X, h)                                                                                   \
    X(h, 0) X(h, 1) X(h, 2) X(h, 3) X(h, 4) X(h, 5) X(h, 6) X(h, 7) X(h, 8) X(h, 9) X(h, A) X(h, B) \
    X(h, C) X(h, D) X(h, E) X(h, F)
#define ZV_OPCODES(X)                                                                           \
    ZV_ROW(X, 0) ZV_ROW(X, 1) ZV_ROW(X, 2) ZV_ROW(X, 3) ZV_ROW(X, 4) ZV_ROW(X, 5) ZV_ROW(X, 6) \
    ZV_ROW(X, 7) ZV_ROW(X, 8) ZV_ROW(X, 9) ZV_ROW(X, A) ZV_ROW(X, B) ZV_ROW(X, C) ZV_ROW(X, D) \
    ZV_ROW(X, E) ZV_ROW(X, F)

inline constexpr uint8_t RAM_MASK = 0x3F;   // @Ri keeps the low 6 address bits
inline constexpr uint16_t PAGE_MASK = 0xF00;  // bits 11-8: page, bank bit included
inline constexpr uint16_t MOVP3_PAGE = 0x300;
inline constexpr uint16_t BANK_BIT = 0x800;

// Opcodes the block interpreter looks for ahead of it.
inline constexpr uint8_t MOVX_A_R0 = 0x80;
inline constexpr uint8_t CPL_A = 0x37;
inline constexpr uint8_t JB3 = 0x72;

// Machine cycles per opcode. No cost varies: a conditional jump takes two
// cycles whether it jumps or not. Undefined 0x22 is the only free opcode.
//                                  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
constexpr uint8_t op_cycles[256] = {1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2, 3, 2, 2, 2, 2,   // 0x00
                                    1, 1, 2, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 0x10
                                    1, 1, 0, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 0x20
                                    1, 1, 2, 1, 2, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2, 2,   // 0x30
                                    1, 1, 1, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 0x40
                                    1, 1, 2, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 0x50
                                    1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 0x60
                                    1, 1, 2, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 0x70
                                    2, 2, 1, 2, 2, 1, 2, 1, 2, 2, 2, 1, 2, 2, 2, 2,   // 0x80
                                    2, 2, 2, 2, 2, 1, 2, 1, 2, 2, 2, 1, 2, 2, 2, 2,   // 0x90
                                    1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 0xA0
                                    2, 2, 2, 2, 2, 1, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2,   // 0xB0
                                    1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 0xC0
                                    1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   // 0xD0
                                    1, 1, 1, 2, 2, 1, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2,   // 0xE0
                                    1, 1, 2, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1};  // 0xF0

constexpr int32_t costliest_op() {
    int32_t most = 0;
    for (uint8_t c : op_cycles) most = c > most ? c : most;
    return most;
}
static_assert(costliest_op() == MAX_INSTRUCTION_CYCLES, "MAX_INSTRUCTION_CYCLES is the costliest opcode's count");

inline void select_bank(Cpu& c, uint8_t new_bs) {
    c.bs = new_bs;
    c.reg_pnt = c.bs ? BANK1_BASE : BANK0_BASE;
}

// Where an instruction finds the hot part of the processor state: pc, A, the
// selected register bank and the selected bank image. exec() works on the
// machine's fields themselves (GlobalRegs); the block interpreter keeps copies in
// locals (LocalRegs) from one event point to the next. Each instruction is
// written once, in execute() below, against either.
//
// Both provide: pc, acc and the carries cy and ac; fetch() (the byte at
// pc, then pc + 1); code(a), the program byte at a computed address (at
// most 0xFFF); reg/ri/ind, the register operands; set_bank and follow_bank
// for register bank changes; put_flags and follow_flags around make_psw
// and unmake_psw; and
// out(f), which runs f with every field as exec() would have left it at that
// moment, for the work that reaches outside the CPU or changes what decides
// the next event point; bus_read(op) and bus_write(op), MOVX A,@Ri and
// MOVX @Ri,A.

// One byte of program memory at pc, then pc moves on. pc is not bounded:
// stepping in the debugger past the runaway stop can carry it beyond the
// 5120-byte bank image (up to 0xFFFF). Such a fetch never reads outside the
// image: it reads 0, which executes as a NOP.
struct GlobalRegs {
    Machine& m;
    Cpu& c;
    uint16_t& pc = c.pc;
    uint8_t& acc = c.acc;
    uint8_t& cy = c.cy;
    uint8_t& ac = c.ac;

    uint8_t fetch() {
        const uint8_t b = pc < ROM_IMAGE_SIZE ? m.rom.rom[pc] : 0;
        pc++;
        return b;
    }
    uint8_t code(unsigned addr) const { return m.rom.rom[addr]; }
    // Register Rr of the selected bank; r is the opcode's low three bits. The
    // index is unsigned so that it needs no sign extension.
    uint8_t& reg(uint8_t op) { return c.intRAM[unsigned{c.reg_pnt} + (op & 7u)]; }
    // Ri itself (R0 or R1, the opcode's low bit), full 8 bits: MOVX uses these.
    uint8_t ri(uint8_t op) const { return c.intRAM[unsigned{c.reg_pnt} + (op & 1u)]; }
    // The internal-RAM byte @Ri: only 6 address lines reach the 64-byte RAM.
    uint8_t& ind(uint8_t op) { return c.intRAM[ri(op) & RAM_MASK]; }
    void set_bank(uint8_t new_bs) { select_bank(c, new_bs); }
    static void follow_bank() {}
    static void put_flags() {}
    static void follow_flags() {}
    uint8_t bus_read(uint8_t op) { return ext_read(m, ri(op)); }
    void bus_write(uint8_t op) { ext_write(m, acc, ri(op)); }
    template <class F>
    static auto out(F&& f) {
        return f();
    }
};

// A wait for the vertical blank, the read at `at` its poll:
//     at: MOVX A,@Ri / JB3 at            (while the blank lasts), or
//     at: MOVX A,@Ri / CPL A / JB3 at    (until it comes).
// Only the blank bit decides the jump, and nothing in such a loop reaches
// outside the CPU but the read. Its turns that end short of the next event
// point (`budget` cycles away) and all jump back can run at once: they move
// the clocks on by whole turns and acknowledge the sound interrupt, which is
// all they leave behind once the read at `at` has executed after them.
// Returns the cycles of those turns, 0 when there are none.
[[gnu::noinline]] int32_t poll_loop_cycles(const Machine& m, const uint8_t* image, size_t at, int32_t budget) {
    if (at + 3 > RUNAWAY_PC) return 0;
    int32_t turn = 0;
    bool while_blank = false;
    if (image[at + 1] == JB3 && (((at + 3) & PAGE_MASK) | image[at + 2]) == at) {
        turn = op_cycles[MOVX_A_R0] + op_cycles[JB3];
        while_blank = true;
    } else if (image[at + 1] == CPL_A && image[at + 2] == JB3 && (((at + 4) & PAGE_MASK) | image[at + 3]) == at) {
        turn = op_cycles[MOVX_A_R0] + op_cycles[CPL_A] + op_cycles[JB3];
    } else {
        return 0;
    }
    // Turns whose instruction ends all come before the event point.
    int32_t turns = (budget - 1) / turn;
    const int32_t clk = m.bus.master_clk;
    if (while_blank) {
        if (clk < VBLANK_START) return 0;
    } else {
        // Turns that read the blank bit clear; no frame start comes before
        // the event point, so the clock only climbs.
        if (clk >= VBLANK_START) return 0;
        const int32_t before_blank = (VBLANK_START - 1 - clk) / turn + 1;
        if (before_blank < turns) turns = before_blank;
    }
    return turns > 0 ? turns * turn : 0;
}

// The block interpreter's copy. `left` counts down from `budget` the cycles
// of the instruction ends since the clocks were last written; while it stays
// above 0 those instruction ends need nothing from handle_clock but its
// additions.
//
// Fetches need no bounds test here: the block interpreter hands every
// instruction at a pc above the runaway stop (0xC00) to exec(), so an opcode
// and its operand lie within the first 0xC03 bytes of the image, and every
// computed address is at most 0xFFF.
struct LocalRegs {
    Machine& m;
    Cpu& c;
    // Full-width copies of pc and lastpc: here pc never passes 0xC02 (see
    // above), so they are the 16-bit values, and the fetch needs no zero
    // extension.
    size_t pc = 0;
    uint8_t acc = 0;
    uint8_t cy = 0;
    uint8_t ac = 0;
    size_t lastpc = 0;
    uint8_t* regs = nullptr;         // R0 of the selected bank in intRAM
    const uint8_t* image = nullptr;  // the selected bank image
    int32_t cycles = 0;              // of the instruction in progress: clk
    int32_t budget = 0;              // cycles from the clocks as written to the next event point
    int32_t left = 0;                // budget less the cycles of instruction ends not yet in the clocks

    [[gnu::always_inline]] void load() {
        pc = c.pc;
        acc = c.acc;
        cy = c.cy;
        ac = c.ac;
        lastpc = c.lastpc;
        regs = c.intRAM + c.reg_pnt;
        image = m.rom.rom;
        cycles = c.clk;
        // A feature that now wants every instruction, or a stop asked for
        // (by the call-out just made, or from another thread): the next
        // instruction end is an event point, and the block ends there.
        budget = m.hook_instructions || m.key_done.load() ? 0 : cycles_to_event(m);
        left = budget;
    }
    [[gnu::always_inline]] void store() {
        c.pc = static_cast<uint16_t>(pc);
        c.acc = acc;
        c.cy = cy;
        c.ac = ac;
        c.lastpc = static_cast<uint16_t>(lastpc);
        c.clk = cycles;
        advance_clocks(m, budget - left);
        budget = left;
    }

    uint8_t fetch() { return image[pc++]; }
    uint8_t code(unsigned addr) const { return image[addr]; }
    uint8_t& reg(uint8_t op) { return regs[op & 7u]; }
    uint8_t ri(uint8_t op) const { return regs[op & 1u]; }
    uint8_t& ind(uint8_t op) { return c.intRAM[ri(op) & RAM_MASK]; }
    void set_bank(uint8_t new_bs) {
        select_bank(c, new_bs);
        follow_bank();
    }
    void follow_bank() { regs = c.intRAM + c.reg_pnt; }
    // The carries into the Cpu for make_psw, and back from it after
    // unmake_psw.
    void put_flags() {
        c.cy = cy;
        c.ac = ac;
    }
    void follow_flags() {
        cy = c.cy;
        ac = c.ac;
    }
    // Everything written back before f, everything read again after it: f
    // may switch the bank image, start the timer or reach a feature that
    // reads or sets any of the state. f takes the values it needs from the
    // holder by copy: a closure that kept the holder's address would keep
    // the whole of it in memory, not in registers, through the block.
    template <class F>
    [[gnu::always_inline]] auto out(F&& f) {
        store();
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            load();
        } else {
            const auto r = f();
            load();
            return r;
        }
    }
    // MOVX A,@Ri. A read of a stored byte needs nothing but the byte. A
    // read of the status register, the poll of every wait loop, needs the
    // clocks brought up to date and nothing else: both leave the next event
    // point where it was.
    [[gnu::always_inline]] uint8_t bus_read(uint8_t op) {
        const uint8_t addr = ri(op);
        if (!reads_computed(m, addr)) return stored_read(m, addr);
        if (!reads_status(m, addr)) return out([&bus = m, addr] { return ext_read(bus, addr); });
        advance_clocks(m, budget - left);
        budget = left;
        if (const int32_t skip = poll_loop_cycles(m, image, lastpc, budget)) {
            advance_clocks(m, skip);
            budget -= skip;
            left -= skip;
            m.sound.sound_IRQ = 0;
        }
        return read_status(m);
    }
    // MOVX @Ri,A: a write that is its stores alone needs no call-out.
    [[gnu::always_inline]] void bus_write(uint8_t op) {
        const uint8_t addr = ri(op);
        if (writes_stored(m, addr)) {
            store_write(m, acc, addr);
        } else {
            out([&bus = m, a = acc, addr] { ext_write(bus, a, addr); });
        }
    }
};

// ADD and ADDC: both flags are always rewritten; carry_in is 0 for ADD.
template <class S>
inline void add(S& s, uint8_t src, uint8_t carry_in) {
    s.ac = ((s.acc & 0x0F) + (src & 0x0F) + carry_in) > 0x0F ? 0x40 : 0;
    const unsigned sum = s.acc + src + carry_in;
    s.cy = sum > 0xFF ? 1 : 0;
    s.acc = static_cast<uint8_t>(sum);
}

// Decimal adjust. The carry out of the low-digit correction is dropped: only
// the high-digit correction (or an incoming carry) sets C.
template <class S>
inline void decimal_adjust(S& s) {
    uint8_t a = s.acc;
    if ((a & 0x0F) > 9 || s.ac) a = static_cast<uint8_t>(a + 6);
    unsigned hi = a >> 4;
    if (hi > 9 || s.cy) {
        hi += 6;
        s.cy = 1;
    } else {
        s.cy = 0;
    }
    s.acc = static_cast<uint8_t>((a & 0x0F) | ((hi << 4) & 0xF0));
}

// A stack entry: return address bits 7-0, then PSW bits 7-4 with address bits
// 11-8. The depth field and bit 3 are not saved.
template <class S>
inline void push_return(S& s) {
    Cpu& c = s.c;
    Machine& m = s.m;
    s.put_flags();
    make_psw(m);
    push(m, s.pc & 0xFF);
    push(m, (c.psw & 0xF0) | ((s.pc & PAGE_MASK) >> 8));
}

// Conditional jumps: the operand is always consumed; the target is in the
// page of the address after the instruction, so an operand in the last byte
// of a page lands in the next page.
template <class S>
inline void jump_if(S& s, bool taken) {
    const uint8_t addr = s.fetch();
    if (taken) s.pc = (s.pc & PAGE_MASK) | addr;
}

// JMP and CALL target: page from the opcode's top three bits, low byte from
// the operand, bit 11 from A11 and not from where the instruction sits.
template <class S>
inline uint16_t long_target(S& s, uint8_t op) {
    Cpu& c = s.c;
    const uint8_t addr = s.fetch();
    return static_cast<uint16_t>(c.A11 | ((op >> 5) << 8) | addr);
}

template <class S>
inline void jmp(S& s, uint8_t op) {
    s.pc = long_target(s, op);
}

// The return address is the byte after the operand.
template <class S>
inline void call(S& s, uint8_t op) {
    const uint16_t target = long_target(s, op);
    push_return(s);
    s.pc = target;
}

// The instruction whose opcode has just been fetched, its cycles already
// charged. Inlined in optimised builds: exec_frames has a copy for each
// opcode, the opcode a constant there.
template <class S>
ZV_EXECUTE_INLINE inline void execute(S& s, uint8_t op) {
    Cpu& c = s.c;
    Machine& m = s.m;
    switch (op) {
        case 0x00: // NOP
            break;
        case 0x01: // undefined
            break;
        case 0x02: // OUTL BUS,A (not wired on this machine)
            s.out([&, op] { undef(m, op); });
            break;
        case 0x03: // ADD A,#data
            add(s, s.fetch(), 0);
            break;
        case 0x04: // JMP addr
            jmp(s, op);
            break;
        case 0x05: // EN I
            s.out([&] { c.xirq_en = 1; });
            break;
        case 0x06: // undefined
            break;
        case 0x07: // DEC A
            s.acc--;
            break;
        case 0x08: // INS A,BUS
            s.acc = s.out([&] { return in_bus(m); });
            break;
        case 0x09: // IN A,P1 (the latch)
            s.acc = c.p1;
            break;
        case 0x0A: // IN A,P2
            s.acc = s.out([&] { return read_P2(m); });
            break;
        case 0x0B: // undefined, reported
            s.out([&, op] { undef(m, op); });
            break;
        case 0x0C: case 0x0D: case 0x0E: case 0x0F: // MOVD A,Pp (no expander)
            s.out([&, op] { undef(m, op); });
            break;
        case 0x10: case 0x11: // INC @Ri
            s.ind(op)++;
            break;
        case 0x12: // JB0 addr
            jump_if(s, s.acc & 0x01);
            break;
        case 0x13: // ADDC A,#data
            add(s, s.fetch(), s.cy);
            break;
        case 0x14: // CALL addr
            call(s, op);
            break;
        case 0x15: // DIS I
            s.out([&] { c.xirq_en = 0; });
            break;
        case 0x16: { // JTF addr
            const bool taken = c.t_flag != 0;
            c.t_flag = 0;
            jump_if(s, taken);
            break;
        }
        case 0x17: // INC A
            s.acc++;
            break;
        case 0x18: case 0x19: case 0x1A: case 0x1B:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: // INC Rr
            s.reg(op)++;
            break;
        case 0x20: case 0x21: { // XCH A,@Ri
            uint8_t& m = s.ind(op);
            const uint8_t t = s.acc;
            s.acc = m;
            m = t;
            break;
        }
        case 0x22: // undefined, takes no cycles
            break;
        case 0x23: // MOV A,#data
            s.acc = s.fetch();
            break;
        case 0x24: // JMP addr
            jmp(s, op);
            break;
        case 0x25: // EN TCNTI
            s.out([&] { c.tirq_en = 1; });
            break;
        case 0x26: // JNT0 addr
            jump_if(s, c.t0 == 0);
            break;
        case 0x27: // CLR A
            s.acc = 0;
            break;
        case 0x28: case 0x29: case 0x2A: case 0x2B:
        case 0x2C: case 0x2D: case 0x2E: case 0x2F: { // XCH A,Rr
            uint8_t& r = s.reg(op);
            const uint8_t t = s.acc;
            s.acc = r;
            r = t;
            break;
        }
        case 0x30: case 0x31: { // XCHD A,@Ri
            uint8_t& m = s.ind(op);
            const uint8_t t = s.acc;
            s.acc = static_cast<uint8_t>((s.acc & 0xF0) | (m & 0x0F));
            m = static_cast<uint8_t>((m & 0xF0) | (t & 0x0F));
            break;
        }
        case 0x32: // JB1 addr
            jump_if(s, s.acc & 0x02);
            break;
        case 0x33: // undefined
            break;
        case 0x34: // CALL addr
            call(s, op);
            break;
        case 0x35: // DIS TCNTI
            s.out([&] { c.tirq_en = 0; });
            break;
        case 0x36: // JT0 addr
            jump_if(s, c.t0 != 0);
            break;
        case 0x37: // CPL A
            s.acc = static_cast<uint8_t>(~s.acc);
            break;
        case 0x38: // undefined
            break;
        case 0x39: // OUTL P1,A
            s.out([&, a = s.acc] { write_p1(m, a); });
            break;
        case 0x3A: // OUTL P2,A
            s.out([&, a = s.acc] { c.p2 = a; });
            break;
        case 0x3B: // undefined
            break;
        case 0x3C: case 0x3D: case 0x3E: case 0x3F: // MOVD Pp,A (no expander)
            s.out([&, op] { undef(m, op); });
            break;
        case 0x40: case 0x41: // ORL A,@Ri
            s.acc |= s.ind(op);
            break;
        case 0x42: // MOV A,T
            s.acc = s.out([&] { return c.timer; });
            break;
        case 0x43: // ORL A,#data
            s.acc |= s.fetch();
            break;
        case 0x44: // JMP addr
            jmp(s, op);
            break;
        case 0x45: // STRT CNT
            s.out([&] { c.count_on = 1; });
            break;
        case 0x46: // JNT1 addr
            jump_if(s, s.out([&] { return read_t1(m); }) == 0);
            break;
        case 0x47: // SWAP A
            s.acc = static_cast<uint8_t>((s.acc << 4) | (s.acc >> 4));
            break;
        case 0x48: case 0x49: case 0x4A: case 0x4B:
        case 0x4C: case 0x4D: case 0x4E: case 0x4F: // ORL A,Rr
            s.acc |= s.reg(op);
            break;
        case 0x50: case 0x51: // ANL A,@Ri
            s.acc &= s.ind(op);
            break;
        case 0x52: // JB2 addr
            jump_if(s, s.acc & 0x04);
            break;
        case 0x53: // ANL A,#data
            s.acc &= s.fetch();
            break;
        case 0x54: // CALL addr
            call(s, op);
            break;
        case 0x55: // STRT T
            s.out([&] { c.timer_on = 1; });
            break;
        case 0x56: // JT1 addr
            jump_if(s, s.out([&] { return read_t1(m); }) != 0);
            break;
        case 0x57: // DA A
            decimal_adjust(s);
            break;
        case 0x58: case 0x59: case 0x5A: case 0x5B:
        case 0x5C: case 0x5D: case 0x5E: case 0x5F: // ANL A,Rr
            s.acc &= s.reg(op);
            break;
        case 0x60: case 0x61: // ADD A,@Ri
            add(s, s.ind(op), 0);
            break;
        case 0x62: // MOV T,A
            s.out([&, a = s.acc] { c.timer = a; });
            break;
        case 0x63: // undefined
            break;
        case 0x64: // JMP addr
            jmp(s, op);
            break;
        case 0x65: // STOP TCNT
            s.out([&] {
                c.timer_on = 0;
                c.count_on = 0;
            });
            break;
        case 0x66: // undefined
            break;
        case 0x67: { // RRC A
            const uint8_t old_c = s.cy;
            s.cy = s.acc & 1;
            s.acc = static_cast<uint8_t>((s.acc >> 1) | (old_c << 7));
            break;
        }
        case 0x68: case 0x69: case 0x6A: case 0x6B:
        case 0x6C: case 0x6D: case 0x6E: case 0x6F: // ADD A,Rr
            add(s, s.reg(op), 0);
            break;
        case 0x70: case 0x71: // ADDC A,@Ri
            add(s, s.ind(op), s.cy);
            break;
        case 0x72: // JB3 addr
            jump_if(s, s.acc & 0x08);
            break;
        case 0x73: // undefined
            break;
        case 0x74: // CALL addr
            call(s, op);
            break;
        case 0x75: // ENT0 CLK (T0 is not wired as a clock output)
            s.out([&, op] { undef(m, op); });
            break;
        case 0x76: // JF1 addr
            jump_if(s, c.f1 != 0);
            break;
        case 0x77: // RR A
            s.acc = static_cast<uint8_t>((s.acc >> 1) | ((s.acc & 1) << 7));
            break;
        case 0x78: case 0x79: case 0x7A: case 0x7B:
        case 0x7C: case 0x7D: case 0x7E: case 0x7F: // ADDC A,Rr
            add(s, s.reg(op), s.cy);
            break;
        case 0x80: case 0x81: // MOVX A,@Ri
            s.acc = s.bus_read(op);
            break;
        case 0x82: // undefined
            break;
        case 0x83: { // RET
            // Flags, bank and interrupt state stay: a service routine left
            // with RET keeps both interrupts blocked.
            const uint8_t hi = pull(m);
            s.pc = static_cast<uint16_t>((hi & 0x0F) << 8);
            s.pc |= pull(m);
            break;
        }
        case 0x84: // JMP addr
            jmp(s, op);
            break;
        case 0x85: // CLR F0
            c.f0 = 0;
            break;
        case 0x86: // JNI addr (no INT pin input here); the operand is not skipped
            s.out([&, op] { undef(m, op); });
            break;
        case 0x87: // undefined
            break;
        case 0x88: // ORL BUS,#data; the operand is not skipped
            s.out([&, op] { undef(m, op); });
            break;
        case 0x89: { // ORL P1,#data
            const uint8_t d = s.fetch();  // from the bank in force before the write
            s.out([&, d] { write_p1(m, c.p1 | d); });
            break;
        }
        case 0x8A: { // ORL P2,#data
            const uint8_t d = s.fetch();
            s.out([&, d] { c.p2 |= d; });
            break;
        }
        case 0x8B: // undefined
            break;
        case 0x8C: case 0x8D: case 0x8E: case 0x8F: // ORLD Pp,A (no expander)
            s.out([&, op] { undef(m, op); });
            break;
        case 0x90: case 0x91: // MOVX @Ri,A
            s.bus_write(op);
            break;
        case 0x92: // JB4 addr
            jump_if(s, s.acc & 0x10);
            break;
        case 0x93: { // RETR
            const uint8_t hi = pull(m);
            s.pc = static_cast<uint16_t>((hi & 0x0F) << 8);
            s.cy = hi >> 7;
            s.ac = hi & 0x40;
            c.f0 = hi & 0x20;
            s.set_bank(hi & 0x10);
            s.pc |= pull(m);
            c.irq_ex = 0;
            c.A11 = c.A11ff;
            break;
        }
        case 0x94: // CALL addr
            call(s, op);
            break;
        case 0x95: // CPL F0
            c.f0 ^= 0x20;
            break;
        case 0x96: // JNZ addr
            jump_if(s, s.acc != 0);
            break;
        case 0x97: // CLR C
            s.cy = 0;
            break;
        case 0x98: // ANL BUS,#data; the operand is not skipped
            s.out([&, op] { undef(m, op); });
            break;
        case 0x99: { // ANL P1,#data
            const uint8_t d = s.fetch();  // from the bank in force before the write
            s.out([&, d] { write_p1(m, c.p1 & d); });
            break;
        }
        case 0x9A: { // ANL P2,#data
            const uint8_t d = s.fetch();
            s.out([&, d] { c.p2 &= d; });
            break;
        }
        case 0x9B: // undefined
            break;
        case 0x9C: case 0x9D: case 0x9E: case 0x9F: // ANLD Pp,A (no expander)
            s.out([&, op] { undef(m, op); });
            break;
        case 0xA0: case 0xA1: // MOV @Ri,A
            s.ind(op) = s.acc;
            break;
        case 0xA2: // undefined
            break;
        case 0xA3: // MOVP A,@A
            // The page of the byte after the opcode, bank bit included.
            s.acc = s.code((s.pc & PAGE_MASK) | s.acc);
            break;
        case 0xA4: // JMP addr
            jmp(s, op);
            break;
        case 0xA5: // CLR F1
            c.f1 = 0;
            break;
        case 0xA6: // undefined
            break;
        case 0xA7: // CPL C
            s.cy ^= 1;
            break;
        case 0xA8: case 0xA9: case 0xAA: case 0xAB:
        case 0xAC: case 0xAD: case 0xAE: case 0xAF: // MOV Rr,A
            s.reg(op) = s.acc;
            break;
        case 0xB0: case 0xB1: // MOV @Ri,#data
            s.ind(op) = s.fetch();
            break;
        case 0xB2: // JB5 addr
            jump_if(s, s.acc & 0x20);
            break;
        case 0xB3: { // JMPP @A
            const uint16_t page = s.pc & PAGE_MASK;
            s.pc = page | s.code(page | s.acc);
            break;
        }
        case 0xB4: // CALL addr
            call(s, op);
            break;
        case 0xB5: // CPL F1
            c.f1 ^= 1;
            break;
        case 0xB6: // JF0 addr
            jump_if(s, c.f0 != 0);
            break;
        case 0xB7: // undefined
            break;
        case 0xB8: case 0xB9: case 0xBA: case 0xBB:
        case 0xBC: case 0xBD: case 0xBE: case 0xBF: // MOV Rr,#data
            s.reg(op) = s.fetch();
            break;
        case 0xC0: case 0xC1: case 0xC2: case 0xC3: // undefined
            break;
        case 0xC4: // JMP addr
            jmp(s, op);
            break;
        case 0xC5: // SEL RB0
            s.set_bank(0);
            break;
        case 0xC6: // JZ addr
            jump_if(s, s.acc == 0);
            break;
        case 0xC7: // MOV A,PSW
            s.put_flags();
            make_psw(m);
            s.acc = c.psw;
            break;
        case 0xC8: case 0xC9: case 0xCA: case 0xCB:
        case 0xCC: case 0xCD: case 0xCE: case 0xCF: // DEC Rr
            s.reg(op)--;
            break;
        case 0xD0: case 0xD1: // XRL A,@Ri
            s.acc ^= s.ind(op);
            break;
        case 0xD2: // JB6 addr
            jump_if(s, s.acc & 0x40);
            break;
        case 0xD3: // XRL A,#data
            s.acc ^= s.fetch();
            break;
        case 0xD4: // CALL addr
            call(s, op);
            break;
        case 0xD5: // SEL RB1
            s.set_bank(0x10);
            break;
        case 0xD6: // undefined
            break;
        case 0xD7: // MOV PSW,A
            c.psw = s.acc;
            unmake_psw(m);
            s.follow_bank();
            s.follow_flags();
            break;
        case 0xD8: case 0xD9: case 0xDA: case 0xDB:
        case 0xDC: case 0xDD: case 0xDE: case 0xDF: // XRL A,Rr
            s.acc ^= s.reg(op);
            break;
        case 0xE0: case 0xE1: case 0xE2: // undefined
            break;
        case 0xE3: // MOVP3 A,@A
            s.acc = s.code(MOVP3_PAGE | s.acc);
            break;
        case 0xE4: // JMP addr
            jmp(s, op);
            break;
        case 0xE5: // SEL MB0
            s.out([&] {
                c.A11 = 0;
                c.A11ff = 0;
            });
            break;
        case 0xE6: // JNC addr
            jump_if(s, s.cy == 0);
            break;
        case 0xE7: // RL A
            s.acc = static_cast<uint8_t>((s.acc << 1) | (s.acc >> 7));
            break;
        case 0xE8: case 0xE9: case 0xEA: case 0xEB:
        case 0xEC: case 0xED: case 0xEE: case 0xEF: { // DJNZ Rr,addr
            uint8_t& r = s.reg(op);
            r--;
            jump_if(s, r != 0);
            break;
        }
        case 0xF0: case 0xF1: // MOV A,@Ri
            s.acc = s.ind(op);
            break;
        case 0xF2: // JB7 addr
            jump_if(s, s.acc & 0x80);
            break;
        case 0xF3: // undefined
            break;
        case 0xF4: // CALL addr
            call(s, op);
            break;
        case 0xF5: // SEL MB1
            // Inside a service routine the new bank waits for RETR.
            s.out([&] {
                c.A11ff = BANK_BIT;
                if (!c.irq_ex) c.A11 = BANK_BIT;
            });
            break;
        case 0xF6: // JC addr
            jump_if(s, s.cy != 0);
            break;
        case 0xF7: { // RLC A
            const uint8_t old_c = s.cy;
            s.cy = s.acc >> 7;
            s.acc = static_cast<uint8_t>((s.acc << 1) | old_c);
            break;
        }
        case 0xF8: case 0xF9: case 0xFA: case 0xFB:
        case 0xFC: case 0xFD: case 0xFE: case 0xFF: // MOV A,Rr
            s.acc = s.reg(op);
            break;
    }
}

// An accepted interrupt request: two cycles for the entry, the return
// address on the stack, bank 0 for the service routine.
inline void enter_interrupt(Machine& m, uint8_t which, uint16_t vector) {
    Cpu& c = m.cpu;
    c.irq_ex = which;
    c.clk += IRQ_ENTRY_CYCLES;
    GlobalRegs g{m, c};
    push_return(g);
    c.pc = vector;
    c.A11ff = c.A11;
    c.A11 = 0;
}

}  // namespace

void make_psw(Machine& m) { m.cpu.psw = assembled_psw(m.cpu); }

void unmake_psw(Machine& m) {
    Cpu& c = m.cpu;
    c.cy = c.psw >> 7;
    c.ac = c.psw & 0x40;
    c.f0 = c.psw & 0x20;
    select_bank(c, c.psw & 0x10);
    c.sp = static_cast<uint8_t>((c.psw & 7) * 2 + STACK_BASE);
}

// The stack is a ring of eight two-byte entries in intRAM 8..23: a ninth
// nested call overwrites the oldest, a return from an empty stack reads the
// newest. Neither is reported.
void push(Machine& m, int value) {
    Cpu& c = m.cpu;
    c.intRAM[c.sp] = static_cast<uint8_t>(value);
    if (++c.sp > STACK_TOP) c.sp = STACK_BASE;
}

uint8_t pull(Machine& m) {
    Cpu& c = m.cpu;
    if (--c.sp < STACK_BASE) c.sp = STACK_TOP;
    return c.intRAM[c.sp];
}

void undef(Machine& m, int op) {
    Cpu& c = m.cpu;
    std::printf("** unimplemented instruction %x, %x**\n", op & 0xFF, c.pc);
}

// Reset leaves A, F1, the timer flag, the timer, the PSW copy, the RAM and
// the clocks alone. p1 is stored directly: a reset does not switch ROM banks.
void init_cpu(Machine& m) {
    Cpu& c = m.cpu;
    c.pc = RESET_VECTOR;
    c.sp = STACK_BASE;
    c.bs = 0;
    c.reg_pnt = BANK0_BASE;
    c.cy = 0;
    c.ac = 0;
    c.f0 = 0;
    c.A11 = 0;
    c.A11ff = 0;
    c.timer_on = 0;
    c.count_on = 0;
    c.irq_ex = 0;
    c.xirq_en = 0;
    c.tirq_en = 0;
    c.t0 = 0;
    c.p1 = 0xFF;
    c.p2 = 0xFF;
}

// Interrupts are not latched: a request while disabled or while either
// interrupt is in service is lost. Entry runs after an instruction, so the
// saved address is that of the next one. Service routines run in bank 0;
// the bank flip-flop keeps the interrupted code's bank for RETR.
void ext_IRQ(Machine& m) {
    Cpu& c = m.cpu;
    if (c.xirq_en && !c.irq_ex) enter_interrupt(m, 1, EXT_IRQ_VECTOR);
}

void tim_IRQ(Machine& m) {
    Cpu& c = m.cpu;
    if (c.tirq_en && !c.irq_ex) enter_interrupt(m, 2, TIM_IRQ_VECTOR);
}

void exec(Machine& m) {
    Cpu& c = m.cpu;
    // Runaway guard: code has left the BIOS and cartridge. Stop the run loop
    // and report where it came from; this instruction still executes.
    if (c.pc > RUNAWAY_PC) {
        m.key_debug = 1;
        m.key_done = 1;
        m.run_end = RunEnd::Runaway;
        std::printf("%x \n", c.lastpc);
        // One note per stop, not one per instruction stepped past the end.
        RunawayNote& note = m.runaway_note;
        if (c.lastpc <= RUNAWAY_PC || note.armed) note = RunawayNote{true, false, c.pc, c.lastpc};
    }
    c.lastpc = c.pc;
    GlobalRegs s{m, c};
    const uint8_t op = s.fetch();
    // Nothing in an instruction reads or writes clk before handle_clock, so
    // the count of this instruction is stored once, here.
    c.clk = op_cycles[op];
    execute(s, op);
    handle_clock(m);
}

// The same instructions with pc, A, the register bank and the bank image in
// locals, and handle_clock called only at the instruction ends where it has
// more to do than its additions: the next event point, from
// cycles_to_event(). Everything observable happens at the same instruction
// boundary as with exec(), one call after another.
//
// key_done and hook_instructions are tested at event points only. Whatever
// sets them inside the machine does so in a call-out or in handle_clock, and
// both are followed by load(), which makes the next instruction end an event
// point while either is set; a stop asked for from another thread is seen at
// the next event point, a few thousand cycles later at most.
void exec_frames(Machine& m, int32_t frames) {
    if (m.key_done.load() || m.hook_instructions) return;
    const int32_t first = m.bus.frame;
    LocalRegs s{m, m.cpu};
    s.load();
    // Each opcode has its own copy of the instruction: execute() with the
    // opcode a constant, so that its switch and the cycle table fold away.
    // With labels as values each copy also ends in its own jump to the next
    // instruction's, which the branch predictor then learns per opcode.
#if ZORVIC_THREADED
#define ZV_LABEL(h, l) &&op_##h##l,
    static const void* const handlers[256] = {ZV_OPCODES(ZV_LABEL)};
#undef ZV_LABEL
#define ZV_ENTRY(h, l) op_##h##l:
#define ZV_JUMP(op) goto* handlers[op]
#else
    uint8_t op = 0;
#define ZV_ENTRY(h, l) case 0x##h##l:
#define ZV_JUMP(next) \
    do {              \
        op = (next);  \
        goto decode;  \
    } while (0)
#endif
#define ZV_NEXT()                            \
    do {                                     \
        if (s.pc > RUNAWAY_PC) goto runaway; \
        s.lastpc = s.pc;                     \
        ZV_JUMP(s.fetch());                  \
    } while (0)
#define ZV_INSTRUCTION(h, l)                      \
    ZV_ENTRY(h, l)                                \
    s.cycles = op_cycles[0x##h##l];               \
    execute(s, 0x##h##l);                         \
    s.left -= s.cycles;                           \
    if (s.left <= 0) goto event_point;            \
    ZV_NEXT();

    ZV_NEXT();
#if !ZORVIC_THREADED
decode:
    switch (op) {
#endif
        ZV_OPCODES(ZV_INSTRUCTION)
#if !ZORVIC_THREADED
    }
#endif
event_point:
    // The clocks as the previous instruction left them, then this
    // instruction's handle_clock.
    s.left += s.cycles;
    s.store();
    handle_clock(m);
    s.load();
    goto stop_test;
runaway:
    // The guard's report and stop, and a fetch that may lie beyond the
    // image: exec() has them.
    s.store();
    exec(m);
    s.load();
stop_test:
    if (!m.key_done.load() && !m.hook_instructions && !(frames > 0 && frames_since(m.bus, first) >= frames)) ZV_NEXT();
#undef ZV_INSTRUCTION
#undef ZV_NEXT
#undef ZV_JUMP
#undef ZV_ENTRY
    s.store();
}
