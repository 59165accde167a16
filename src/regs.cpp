// The machine's state by name: one table of register names, and the reads
// and writes behind them.
#include "regs.h"

#include <cstring>

#include "cpu.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

constexpr const char* NAMES[] = {"a",  "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7",
                                 "psw", "c", "f0", "f1", "t",  "pc", "sp", "p1", "p2"};
constexpr int REG_COUNT = sizeof NAMES / sizeof NAMES[0];

uint8_t& bank_reg(Reg r) { return intRAM[reg_pnt + (static_cast<int>(r) - static_cast<int>(Reg::R0))]; }

bool is_bank_reg(Reg r) { return r >= Reg::R0 && r <= Reg::R7; }

}  // namespace

bool reg_by_name(const char* name, size_t len, Reg& out) {
    for (int i = 0; i < REG_COUNT; i++) {
        if (std::strlen(NAMES[i]) == len && std::strncmp(NAMES[i], name, len) == 0) {
            out = static_cast<Reg>(i);
            return true;
        }
    }
    return false;
}

const char* reg_name(Reg r) { return NAMES[static_cast<int>(r)]; }

uint8_t psw_now() { return assembled_psw(); }

uint32_t reg_read(Reg r) {
    if (is_bank_reg(r)) return bank_reg(r);
    switch (r) {
        case Reg::A: return acc;
        case Reg::Psw: return psw_now();
        case Reg::C: return cy;
        case Reg::F0: return f0 ? 1 : 0;
        case Reg::F1: return f1;
        case Reg::T: return timer;
        case Reg::Pc: return pc;
        case Reg::Sp: return sp;
        case Reg::P1: return p1;
        case Reg::P2: return p2;
        default: return 0;
    }
}

bool reg_range(Reg r, uint32_t& lo, uint32_t& hi) {
    lo = 0;
    hi = 0xFF;
    switch (r) {
        case Reg::C: case Reg::F0: case Reg::F1: return false;  // through psw (f1 has no bit there)
        case Reg::Pc: hi = 0xFFFF; return true;
        case Reg::Sp: lo = STACK_BASE; hi = STACK_TOP; return true;
        default: return true;
    }
}

void reg_write(Reg r, uint32_t v) {
    const uint8_t b = static_cast<uint8_t>(v);
    if (is_bank_reg(r)) {
        bank_reg(r) = b;
        return;
    }
    switch (r) {
        case Reg::A: acc = b; break;
        case Reg::Psw:
            psw = b;
            unmake_psw();
            break;
        case Reg::T: timer = b; break;
        case Reg::Pc: pc = static_cast<uint16_t>(v); break;
        case Reg::Sp: sp = b; break;
        case Reg::P1: write_p1(b); break;
        case Reg::P2: p2 = b; break;
        default: break;
    }
}

uint32_t space_size(Space s) { return s == Space::Internal ? sizeof intRAM : 256; }

uint8_t space_read(Space s, uint32_t addr) {
    switch (s) {
        case Space::Internal: return intRAM[addr % sizeof intRAM];
        case Space::External: return extRAM[addr & 0xFF];
        case Space::Vdc: return VDCwrite[addr & 0xFF];
    }
    return 0;
}

void space_write(Space s, uint32_t addr, uint8_t v) {
    switch (s) {
        case Space::Internal: intRAM[addr % sizeof intRAM] = v; break;
        case Space::External: extRAM[addr & 0xFF] = v; break;
        case Space::Vdc: VDCwrite[addr & 0xFF] = v; break;
    }
}

int64_t total_cycles() { return int64_t{frame} * CYCLES_PER_FRAME + master_clk; }
