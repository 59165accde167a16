// The machine around the CPU: what the external bus, port 1 and T1 reach,
// the keyboard matrix and controller inputs, the frame clock that turns
// instruction cycles into lines, timer ticks and frame events, the power-on
// state and the run loop. The keyboard and controllers themselves are in
// keyboard.cpp.
#include "vmachine.h"

#include <cstring>

#include "audio.h"
#include "cpu.h"
#include "host.h"
#include "keyboard.h"
#include "rom.h"
#include "vdc.h"

namespace {

// Port 1 bits as the board decodes them.
constexpr uint8_t P1_KEYS_OFF = 0x04;   // 1 = the keyboard matrix does not drive port 2
constexpr uint8_t P1_CONTROLLERS = P1_VDC_OFF | P1_RAM_OFF;  // both deselected: controllers on the bus

constexpr int32_t T1_H_FIRST = 17;     // T1 is high while h_clk >= 17, the last 4 cycles of a line


uint8_t line_position(const Bus& b) {
    uint8_t line = static_cast<uint8_t>(b.master_clk / LATCH_CYCLES_PER_LINE);
    return line > LINE_OFF_SCREEN ? 0xFF : line;
}

uint8_t column_position(const Bus& b) { return static_cast<uint8_t>(b.h_clk * COLUMN_STEP); }

// Counter or timer step: T counts up and overflows from 255 to 0, which
// raises the timer/counter interrupt and sets the timer flag.
inline bool tick_timer(Machine& m) {
    if (++m.cpu.timer != 0) return false;
    tim_IRQ(m);
    m.cpu.t_flag = 1;
    return true;
}

}  // namespace

uint8_t ext_read(Machine& m, uint8_t addr) {
    const uint8_t p1 = m.cpu.p1;
    uint8_t* const vdc = m.vdc.VDCwrite;
    if ((p1 & (P1_VDC_OFF | P1_BLOCK)) == 0) {
        switch (addr) {
            case VDC_STATUS: return read_status(m);
            case VDC_COLLISION: return collision_value(m);
            case VDC_Y_LATCH:
                if (vdc[VDC_CONTROL] & CONTROL_LATCH_ENABLE) m.bus.y_latch = line_position(m.bus);
                return m.bus.y_latch;
            case VDC_X_LATCH:
                if (vdc[VDC_CONTROL] & CONTROL_LATCH_ENABLE) m.bus.x_latch = column_position(m.bus);
                return m.bus.x_latch;
            default: break;
        }
    }
    return stored_read(m, addr);
}

void ext_write(Machine& m, uint8_t value, uint8_t addr) {
    const uint8_t p1 = m.cpu.p1;
    uint8_t* const vdc = m.vdc.VDCwrite;
    // Clearing the latch enable freezes the beam position of this moment.
    if ((p1 & P1_VDC_OFF) == 0 && addr == VDC_CONTROL && (vdc[VDC_CONTROL] & CONTROL_LATCH_ENABLE) &&
        !(value & CONTROL_LATCH_ENABLE)) {
        m.bus.y_latch = line_position(m.bus);
        m.bus.x_latch = column_position(m.bus);
    }
    store_write(m, value, addr);
    // Every write the program makes, whatever it reached, once it has landed.
    if (m.hook_bus_writes && m.hook) m.hook(m.hook_context, HookEvent::BusWrite, addr, value);
}

void write_p1(Machine& m, uint8_t value) {
    m.cpu.p1 = value;
    bank_switch(m, value);
}

uint8_t read_t1(const Machine& m) { return m.bus.h_clk >= T1_H_FIRST ? 1 : 0; }

uint8_t read_P2(Machine& m) {
    Cpu& c = m.cpu;
    if (c.p1 & P1_KEYS_OFF) {
        c.p2 |= 0xF0;
        return c.p2;
    }
    // Row numbers 6 and 7 select no row of the matrix: no column answers and
    // the port reads as no key down, like an empty row.
    const int row = c.p2 & 7;
    if (row < MATRIX_ROWS) {
        poll_input(m);
        const int column = matrix_column(m.input, row);
        if (column >= 0) {
            // Bit 4 low: a key is down; bits 5-7: its column, inverted.
            c.p2 = static_cast<uint8_t>((c.p2 & 0x0F) | ((7 - column) << 5));
            return c.p2;
        }
    }
    c.p2 |= 0xF0;
    return c.p2;
}

uint8_t in_bus(Machine& m) {
    const Cpu& c = m.cpu;
    // The controllers drive the bus only with the VDC and the RAM both
    // deselected. Otherwise nothing drives it during INS A,BUS and it floats
    // high, which reads the same as a controller with nothing pressed.
    if ((c.p1 & P1_CONTROLLERS) != P1_CONTROLLERS) return NOTHING_PRESSED;
    // With the keyboard scan enabled, port 2 row 1 selects controller 1;
    // every other row, or the scan off, selects controller 2.
    const bool first = !(c.p1 & P1_KEYS_OFF) && (c.p2 & 7) == 1;
    poll_input(m);
    const Input& in = m.input;
    uint8_t v = controller_value(in, first ? in.stick1_mode : in.stick2_mode);
    if (in.stick1 != 0) v = in.stick1;  // the debugger's forced value wins over every source
    return v;
}

// Called by handle_clock once master_clk and h_clk hold this instruction's
// cycles, whenever a line ends, the timer runs or a fixed point of the frame
// is due. Each step still tests its own condition: this is the whole frame
// clock after the two additions, also when called with nothing due.
void handle_clock_events(Machine& m) {
    Bus& b = m.bus;
    // Line end. In the display part the event counter counts lines; its
    // overflow draws the lines reached so far, so that what the interrupt
    // handler changes shows only below this line.
    if (b.h_clk >= CYCLES_PER_LINE) {
        b.h_clk -= CYCLES_PER_LINE;
        if (m.cpu.count_on && b.state == 1 && tick_timer(m)) draw_region(m);
    }

    // Timer: one tick per 32 cycles, the surplus carried. An interrupt entry
    // just made above has added its two cycles to clk, and they count here.
    if (m.cpu.timer_on) {
        b.master_count += m.cpu.clk;
        if (b.master_count >= TIMER_PRESCALE) {
            b.master_count -= TIMER_PRESCALE;
            tick_timer(m);
        }
    }

    if (b.master_clk < VBLANK_START) return;

    if (b.state == 1) {
        // Vertical blank: hot keys, one audio buffer, the rest of the
        // picture, then the vertical blank interrupt.
        handle_key(m);
        update_audio(m);
        draw_region(m);
        ext_IRQ(m);
        b.state = 2;
        return;
    }
    if (b.state == 2 && b.master_clk >= LATE_VBLANK) b.state = 3;
    if (b.master_clk <= CYCLES_PER_FRAME) return;

    // Frame start; the surplus cycles belong to the new frame. The host
    // paces and presents; a frame it took starts with clear collisions.
    b.state = 1;
    m.vdc.last_line = 0;
    b.master_clk -= CYCLES_PER_FRAME;
    b.frame = b.frame >= FRAME_COUNT_WRAP - 1 ? 0 : b.frame + 1;
    if (m.host.frame_start && m.host.frame_start(m.host.context, m)) clear_collisions(m);
    if (m.hook) m.hook(m.hook_context, HookEvent::FrameStart, 0, 0);
}

void init_system(Machine& m) {
    m.vdc.last_line = 0;
    m.bus.state = 0;
    m.bus.master_clk = 0;
    m.bus.h_clk = 0;
    m.cpu.timer = 0;
    m.input.stick1 = 0;
    std::memset(m.vdc.VDCwrite, 0, sizeof m.vdc.VDCwrite);
    std::memset(m.bus.extRAM, 0, sizeof m.bus.extRAM);
    std::memset(m.cpu.intRAM, 0, sizeof m.cpu.intRAM);
}

void run_loop(Machine& m) { run_frames(m, 0); }
