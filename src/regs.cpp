// The machine's state by name: one table of register names, and the reads
// and writes behind them.
#include "regs.h"

#include <cstring>

#include "cpu.h"
#include "main.h"
#include "vmachine.h"

namespace {

// The order must match enum Reg: reg_by_name casts the index to a Reg and reg_name casts it back.
constexpr const char* NAMES[] = {"a",  "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7",
                                 "psw", "c", "f0", "f1", "t",  "pc", "sp", "p1", "p2"};
constexpr int REG_COUNT = sizeof NAMES / sizeof NAMES[0];

Cpu& cpu() { return machine.cpu; }

// The register's place in internal RAM, counted from the selected bank's base: with reg_pnt at 24,
// r3 is intRAM[27]. It relies on R0 to R7 being consecutive in Reg.
uint8_t& bank_reg(Reg r) {
    return cpu().intRAM[cpu().reg_pnt + (static_cast<int>(r) - static_cast<int>(Reg::R0))];
}

bool is_bank_reg(Reg r) { return r >= Reg::R0 && r <= Reg::R7; }

}  // namespace

bool reg_by_name(const char* name, size_t len, Reg& out) {
    for (int i = 0; i < REG_COUNT; i++) {
        // The length is compared first because name may be part of a longer text without a
        // terminator, and so that "p" does not match "psw". On failure out is left alone.
        if (std::strlen(NAMES[i]) == len && std::strncmp(NAMES[i], name, len) == 0) {
            out = static_cast<Reg>(i);
            return true;
        }
    }
    return false;
}

const char* reg_name(Reg r) { return NAMES[static_cast<int>(r)]; }

uint8_t psw_now() { return assembled_psw(machine.cpu); }

uint32_t reg_read(Reg r) {
    if (is_bank_reg(r)) return bank_reg(r);
    const Cpu& c = cpu();
    switch (r) {
        case Reg::A: return c.acc;
        // Assembled from the live flags, since the stored c.psw is not kept current by reg_write
        // to other fields.
        case Reg::Psw: return psw_now();
        case Reg::C: return c.cy;
        case Reg::F0: return c.f0 ? 1 : 0;
        case Reg::F1: return c.f1;
        case Reg::T: return c.timer;
        case Reg::Pc: return c.pc;
        case Reg::Sp: return c.sp;
        case Reg::P1: return c.p1;
        case Reg::P2: return c.p2;
        default: return 0;
    }
}

// The field's address is only the key by which state_field_range finds the limits; a register
// without a field here gives false. For r0-r7 the switch falls to default and keeps the address
// already set.
bool reg_range(Reg r, FieldRange& out) {
    Cpu& c = cpu();
    const void* field = nullptr;
    if (is_bank_reg(r)) field = &bank_reg(r);
    switch (r) {
        case Reg::A: field = &c.acc; break;
        case Reg::Psw: field = &c.psw; break;
        case Reg::T: field = &c.timer; break;
        case Reg::Pc: field = &c.pc; break;
        case Reg::Sp: field = &c.sp; break;
        case Reg::P1: field = &c.p1; break;
        case Reg::P2: field = &c.p2; break;
        default: break;  // c, f0 and f1 through psw (f1 has no bit there)
    }
    return field && state_field_range(machine, field, out);
}

void reg_write(Reg r, uint32_t v) {
    const uint8_t b = static_cast<uint8_t>(v);
    if (is_bank_reg(r)) {
        bank_reg(r) = b;
        return;
    }
    Cpu& c = cpu();
    switch (r) {
        case Reg::A: c.acc = b; break;
        case Reg::Psw:
            // Stored first, because unmake_psw is handed only the machine and spreads the value
            // from there.
            c.psw = b;
            unmake_psw(machine);
            break;
        case Reg::T: c.timer = b; break;
        case Reg::Pc: c.pc = static_cast<uint16_t>(v); break;
        case Reg::Sp: c.sp = b; break;
        case Reg::P1: write_p1(machine, b); break;
        case Reg::P2: c.p2 = b; break;
        // c, f0 and f1 end here and are silently left unchanged.
        default: break;
    }
}

uint32_t space_size(Space s) { return s == Space::Internal ? sizeof machine.cpu.intRAM : 256; }

namespace {

// Returns a reference, so reads and writes share the same wrapping: external address 0x105 is byte
// 5, and internal address 70 of 64 bytes is byte 6.
uint8_t& space_byte(Space s, uint32_t addr) {
    switch (s) {
        case Space::Internal: break;
        case Space::External: return machine.bus.extRAM[addr & 0xFF];
        case Space::Vdc: return machine.vdc.VDCwrite[addr & 0xFF];
    }
    return machine.cpu.intRAM[addr % sizeof machine.cpu.intRAM];
}

}  // namespace

uint8_t space_read(Space s, uint32_t addr) { return space_byte(s, addr); }

void space_write(Space s, uint32_t addr, uint8_t v) { space_byte(s, addr) = v; }

// Widened before the multiplication, so a long run's count does not overflow 32 bits.
int64_t total_cycles() { return int64_t{machine.bus.frame} * CYCLES_PER_FRAME + machine.bus.master_clk; }
