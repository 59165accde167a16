// The machine around the CPU: what the external bus, port 1 and T1 reach,
// the keyboard matrix and controller inputs, the frame clock that turns
// instruction cycles into lines, timer ticks and frame events, the power-on
// state and the run loop.
#include "vmachine.h"

#include <allegro.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "audio.h"
#include "cpu.h"
#include "debug.h"
#include "keyboard.h"
#include "main.h"
#include "vdc.h"

// Frame clock.
int32_t master_clk;    // machine cycles since the start of the frame, 0..5970 between instructions
int32_t h_clk;         // machine cycles into the current line, 0..20 between instructions
uint8_t state;         // frame phase: 0 first frame, 1 display, 2 vertical blank, 3 late vertical blank
int32_t frame;         // frames started since the process began, modulo FRAME_COUNT_WRAP; never reset
int32_t master_count;  // cycles gathered toward the next timer tick; never reset

// Run-loop flags.
std::atomic<uint8_t> key_done{0};   // 1 = leave the run loop after this instruction
std::atomic<uint8_t> key_debug{0};  // 1 = hand over to the debugger when the run loop ends
static_assert(ATOMIC_CHAR_LOCK_FREE == 2, "the run-loop flags are set from signal handlers");

// Bus devices.
uint8_t extRAM[256];  // external RAM, one byte per bus address
uint8_t y_latch;      // beam line frozen for reads of 0xA4; no reset clears it
uint8_t x_latch;      // beam column frozen for reads of 0xA5; no reset clears it
int32_t sound_IRQ;    // sound interrupt latch: set by the sound generator, cleared by a status read

// The hook up to the features; set only by the features' dispatcher.
MachineHook machine_hook = nullptr;
bool hook_instructions = false;
bool hook_bus_writes = false;

namespace {

// Port 1 bits as the board decodes them.
constexpr uint8_t P1_KEYS_OFF = 0x04;   // 1 = the keyboard matrix does not drive port 2
constexpr uint8_t P1_VDC_OFF = 0x08;    // 0 = the VDC is selected on the bus
constexpr uint8_t P1_RAM_OFF = 0x10;    // 0 = the external RAM is selected on the bus
constexpr uint8_t P1_BLOCK = 0x40;      // 1 = VDC reads and external RAM writes are blocked
constexpr uint8_t P1_CONTROLLERS = P1_VDC_OFF | P1_RAM_OFF;  // both deselected: controllers on the bus

constexpr int32_t STATUS_H_LAST = 13;  // status bit 0 is set while h_clk <= 13
constexpr int32_t T1_H_FIRST = 17;     // T1 is high while h_clk >= 17, the last 4 cycles of a line

// Keyboard matrix and controllers.
constexpr int MATRIX_ROWS = 6;  // rows 0..5 are wired; row numbers 6 and 7 select nothing
constexpr int MATRIX_COLUMNS = 8;
constexpr uint8_t NOTHING_PRESSED = 0xFF;  // active-low controller value with nothing down

// Controller sources, the low 8 bits of stick1_mode / stick2_mode.
constexpr int SOURCE_RIGHT_KEYS = 1;
constexpr int SOURCE_LEFT_KEYS = 2;
constexpr int SOURCE_JOYSTICK = 3;


uint8_t line_position() {
    uint8_t line = static_cast<uint8_t>(master_clk / LATCH_CYCLES_PER_LINE);
    return line > LINE_OFF_SCREEN ? 0xFF : line;
}

uint8_t column_position() { return static_cast<uint8_t>(h_clk * COLUMN_STEP); }

uint8_t status_value() {
    uint8_t s = 0;
    if (h_clk <= STATUS_H_LAST) s |= STATUS_LINE_START;
    if (VDCwrite[VDC_CONTROL] & CONTROL_LATCH_ENABLE) s |= STATUS_LATCH_ENABLE;
    if (sound_IRQ) s |= STATUS_SOUND_IRQ;
    if (master_clk >= VBLANK_START) s |= STATUS_VBLANK;
    return s;
}

uint8_t controller_value(int source) {
    uint8_t v = NOTHING_PRESSED;
    switch (source & 0xFF) {
        case SOURCE_RIGHT_KEYS: v = keyjoy1(); break;
        case SOURCE_LEFT_KEYS: v = keyjoy2(); break;
        case SOURCE_JOYSTICK: {
            // With no joystick installed the library keeps joy[0] zeroed, so
            // this reads as nothing pressed.
            poll_joystick();
            const JOYSTICK_INFO& j = joy[0];
            if (j.stick[0].axis[1].d1) v &= static_cast<uint8_t>(~STICK_UP);
            if (j.stick[0].axis[0].d2) v &= static_cast<uint8_t>(~STICK_RIGHT);
            if (j.stick[0].axis[1].d2) v &= static_cast<uint8_t>(~STICK_DOWN);
            if (j.stick[0].axis[0].d1) v &= static_cast<uint8_t>(~STICK_LEFT);
            if (j.button[0].b) v &= static_cast<uint8_t>(~STICK_FIRE);
            break;
        }
        default: break;  // disabled or unknown source: nothing pressed
    }
    return v;
}

// Counter or timer step: T counts up and overflows from 255 to 0, which
// raises the timer/counter interrupt and sets the timer flag.
inline bool tick_timer() {
    if (++timer != 0) return false;
    tim_IRQ();
    t_flag = 1;
    return true;
}

int64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sleep_until_ns(int64_t deadline) {
    timespec t;
    t.tv_sec = static_cast<time_t>(deadline / 1000000000);
    t.tv_nsec = static_cast<long>(deadline % 1000000000);
    // An interrupted sleep returns early; the caller reads the clock again.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

}  // namespace

LimiterClock limiter_clock = monotonic_ns;  // the wall clock, never set back
int64_t limiter_last_ns = 0;  // wall clock at the end of the previous wait, in ns
LimiterSleep limiter_sleep = sleep_until_ns;

// Holds frame starts at least 15 ms apart on the wall clock, measured from
// the end of the previous wait: a frame that comes late starts at once, and
// the next one is again 15 ms after it, so lost time is never made up with
// a burst of short frames. The thread sleeps instead of polling.
void limit_speed() {
    const int64_t deadline = limiter_last_ns + FRAME_MIN_NS;
    int64_t now = limiter_clock();
    while (now < deadline) {
        limiter_sleep(deadline);
        now = limiter_clock();
    }
    limiter_last_ns = now;
}

uint8_t ext_read(uint8_t addr) {
    if ((p1 & (P1_VDC_OFF | P1_BLOCK)) == 0) {
        switch (addr) {
            case VDC_STATUS: {
                const uint8_t s = status_value();
                sound_IRQ = 0;  // reading the status acknowledges the sound interrupt
                return s;
            }
            case VDC_COLLISION: return collision_value();
            case VDC_Y_LATCH:
                if (VDCwrite[VDC_CONTROL] & CONTROL_LATCH_ENABLE) y_latch = line_position();
                return y_latch;
            case VDC_X_LATCH:
                if (VDCwrite[VDC_CONTROL] & CONTROL_LATCH_ENABLE) x_latch = column_position();
                return x_latch;
            default: return VDCwrite[addr];
        }
    }
    if ((p1 & P1_RAM_OFF) == 0) return extRAM[addr];
    return 0;  // nothing selected: the bus reads as 0
}

void ext_write(uint8_t value, uint8_t addr) {
    if ((p1 & P1_VDC_OFF) == 0) {
        // Clearing the latch enable freezes the beam position of this moment.
        if (addr == VDC_CONTROL && (VDCwrite[VDC_CONTROL] & CONTROL_LATCH_ENABLE) &&
            !(value & CONTROL_LATCH_ENABLE)) {
            y_latch = line_position();
            x_latch = column_position();
        }
        VDCwrite[addr] = value;
    }
    // The RAM write strobe is decoded apart from the VDC's: with bit 6 set
    // it is blocked even when bit 4 selects the RAM.
    if ((p1 & (P1_RAM_OFF | P1_BLOCK)) == 0) extRAM[addr] = value;
    // Every write the program makes, whatever it reached, once it has landed.
    if (hook_bus_writes && machine_hook) machine_hook(HookEvent::BusWrite, addr, value);
}

void write_p1(uint8_t value) {
    p1 = value;
    bank_switch(value);
}

uint8_t read_t1() { return h_clk >= T1_H_FIRST ? 1 : 0; }

uint8_t read_P2() {
    if (p1 & P1_KEYS_OFF) {
        p2 |= 0xF0;
        return p2;
    }
    // Row numbers 6 and 7 select no row of the matrix: no column answers and
    // the port reads as no key down, like an empty row.
    const int row = p2 & 7;
    if (row < MATRIX_ROWS) {
        int column = -1;
        for (int k = 0; k < MATRIX_COLUMNS; k++) {
            const int32_t code = key_map[row * MATRIX_COLUMNS + k];
            // Entry 0 of key[] belongs to no key, so unwired positions never read as down.
            if (code > 0 && code < KEY_MAX && key[code]) column = k;  // the highest column wins
        }
        if (column >= 0) {
            // Bit 4 low: a key is down; bits 5-7: its column, inverted.
            p2 = static_cast<uint8_t>((p2 & 0x0F) | ((7 - column) << 5));
            return p2;
        }
    }
    p2 |= 0xF0;
    return p2;
}

uint8_t in_bus() {
    // The controllers drive the bus only with the VDC and the RAM both
    // deselected. Otherwise nothing drives it during INS A,BUS and it floats
    // high, which reads the same as a controller with nothing pressed.
    if ((p1 & P1_CONTROLLERS) != P1_CONTROLLERS) return NOTHING_PRESSED;
    // With the keyboard scan enabled, port 2 row 1 selects controller 1;
    // every other row, or the scan off, selects controller 2.
    const bool first = !(p1 & P1_KEYS_OFF) && (p2 & 7) == 1;
    uint8_t v = controller_value(first ? app_data.stick1_mode : app_data.stick2_mode);
    if (stick1 != 0) v = stick1;  // the debugger's forced value wins over every source
    return v;
}

// Called by handle_clock once master_clk and h_clk hold this instruction's
// cycles, whenever a line ends, the timer runs or a fixed point of the frame
// is due. Each step still tests its own condition: this is the whole frame
// clock after the two additions, also when called with nothing due.
void handle_clock_events() {
    // Line end. In the display part the event counter counts lines; its
    // overflow draws the lines reached so far, so that what the interrupt
    // handler changes shows only below this line.
    if (h_clk >= CYCLES_PER_LINE) {
        h_clk -= CYCLES_PER_LINE;
        if (count_on && state == 1 && tick_timer()) draw_region();
    }

    // Timer: one tick per 32 cycles, the surplus carried. An interrupt entry
    // just made above has added its two cycles to clk, and they count here.
    if (timer_on) {
        master_count += clk;
        if (master_count >= TIMER_PRESCALE) {
            master_count -= TIMER_PRESCALE;
            tick_timer();
        }
    }

    if (master_clk < VBLANK_START) return;

    if (state == 1) {
        // Vertical blank: hot keys, one audio buffer, the rest of the
        // picture, then the vertical blank interrupt.
        handle_key();
        update_audio();
        draw_region();
        ext_IRQ();
        state = 2;
        return;
    }
    if (state == 2 && master_clk >= LATE_VBLANK) state = 3;
    if (master_clk <= CYCLES_PER_FRAME) return;

    // Frame start; the surplus cycles belong to the new frame.
    state = 1;
    last_line = 0;
    master_clk -= CYCLES_PER_FRAME;
    frame = frame >= FRAME_COUNT_WRAP - 1 ? 0 : frame + 1;
    if (app_data.limit == 1) limit_speed();
    if (app_data.debug_mode == 0) finish_display();
    if (machine_hook) machine_hook(HookEvent::FrameStart, 0, 0);
}

void init_system() {
    last_line = 0;
    state = 0;
    master_clk = 0;
    h_clk = 0;
    timer = 0;
    stick1 = 0;
    std::memset(VDCwrite, 0, sizeof VDCwrite);
    std::memset(extRAM, 0, sizeof extRAM);
    std::memset(intRAM, 0, sizeof intRAM);

    // The controller sources count by their low 8 bits (as in in_bus), so a
    // controller that will read the joystick always finds it installed.
    const int s1 = app_data.stick1_mode & 0xFF;
    const int s2 = app_data.stick2_mode & 0xFF;
    if (s1 == SOURCE_JOYSTICK || s2 == SOURCE_JOYSTICK) {
        install_joystick(JOY_TYPE_AUTODETECT);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // Re-initialising after the install is the library's way to learn
        // whether a joystick is really there.
        const int failed = initialise_joystick();
#pragma GCC diagnostic pop
        // On some hosts the start-up succeeds with no joystick in it: that
        // is the same failure for the player, and gets the same fall-back.
        if (failed != 0 || num_joysticks == 0) {
            std::printf("Hello\n");
            // No joystick: the left-hand keys move over to the right-hand
            // controls; a joystick controller stays and reads nothing pressed.
            if (s1 == SOURCE_LEFT_KEYS) app_data.stick1_mode = SOURCE_RIGHT_KEYS;
            if (s2 == SOURCE_LEFT_KEYS) app_data.stick2_mode = SOURCE_RIGHT_KEYS;
        }
    }
}

void run_loop() {
    for (;;) {
        if (hook_instructions) {
            // A feature that sets key_done here stops the run before this pc.
            if (machine_hook) machine_hook(HookEvent::Instruction, pc, 0);
            if (key_done.load(std::memory_order_relaxed)) return;
            exec();
        } else {
            if (key_done.load(std::memory_order_relaxed)) return;
            // Many instructions per call; back here once a feature asks to
            // see each instruction.
            exec_frames(0);
        }
    }
}

void run() {
    run_loop();
    set_textmode();
    app_data.debug_mode = 1;  // from here on no frame is presented
    if (key_debug) {
        close_audio();
        debug();
    }
    close_display();
    close_audio();
    end_process(0);
}
