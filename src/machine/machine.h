// The console as one value: a value for each part (CPU; bus, ports and frame
// timing; VDC with its collision state; sound generator; keyboard matrix and
// controllers; ROM images and the bank), the host callbacks and the hook up
// to the features. Every machine function takes the machine it works on;
// the machine's code keeps no state of its own, so any number of values can
// run side by side. host.h is what a front end needs to run one.
#pragma once

#include <atomic>
#include <cstdint>

struct Machine;

// Program memory: four complete images, one per cartridge bank, each with its
// own copy of the BIOS, so a bank switch is one pointer store.
inline constexpr int ROM_IMAGE_SIZE = 5120;  // bytes per bank image
inline constexpr int BIOS_SIZE = 1024;       // BIOS at image bytes 0..1023
inline constexpr int CART_BANK_SIZE = 2048;  // one cartridge bank at 1024..3071
inline constexpr int CART_BASE = 1024;       // image offset of the cartridge bank

inline constexpr int FB_WIDTH = 320;                  // frame buffer columns
inline constexpr int FB_HEIGHT = 250;                 // frame buffer lines
inline constexpr int FB_SIZE = FB_WIDTH * FB_HEIGHT;  // 80000 bytes

inline constexpr int SOUND_BUFFER_SAMPLES = 1152;  // samples per sound buffer
inline constexpr int SOUND_RATE = 20000;           // samples per second

// The keys the machine knows, by the names a timeline gives them: the
// console keyboard, both sets of keyboard controls, and the hot keys (the
// machine's Esc, F4 and F5; the front ends' own F2, F3 and F12). Each front
// end maps its own keys onto these (keyboard.h has the names).
enum InputKey : uint8_t {
    IK_0, IK_1, IK_2, IK_3, IK_4, IK_5, IK_6, IK_7, IK_8, IK_9,
    IK_A, IK_B, IK_C, IK_D, IK_E, IK_F, IK_G, IK_H, IK_I, IK_J, IK_K, IK_L, IK_M,
    IK_N, IK_O, IK_P, IK_Q, IK_R, IK_S, IK_T, IK_U, IK_V, IK_W, IK_X, IK_Y, IK_Z,
    IK_SPACE, IK_ENTER, IK_BACKSPACE, IK_SLASH, IK_MINUS, IK_ASTERISK, IK_COLON, IK_EQUALS, IK_STOP,
    IK_PAD_PLUS, IK_UP, IK_DOWN, IK_LEFT, IK_RIGHT, IK_RSHIFT,
    IK_ESC, IK_F2, IK_F3, IK_F4, IK_F5, IK_F12,
    INPUT_KEYS,
    IK_NONE = 0xFF,  // a matrix position with no key
};

// Flag forms: cy and f1 hold 0 or 1; ac, f0 and bs hold their PSW bit
// (0x40, 0x20, 0x10), so the PSW is their plain OR.
struct Cpu {
    uint8_t acc;       // accumulator A
    uint8_t cy;        // carry C, 0 or 1
    uint8_t ac;        // auxiliary carry, 0 or 0x40
    uint8_t f0;        // user flag F0, 0 or 0x20
    uint8_t f1;        // user flag F1, 0 or 1 (not in the PSW)
    uint8_t bs;        // register bank select, 0 or 0x10
    uint8_t psw;       // PSW as last assembled by make_psw or loaded by MOV PSW,A
    uint8_t sp;        // internal-RAM address of the next free stack byte, 8..23
    uint8_t reg_pnt;   // internal-RAM address of R0 of the selected bank, 0 or 24
    uint16_t pc;       // program counter, a plain 16-bit count between transfers
    uint16_t lastpc;   // address of the opcode being executed
    uint16_t A11;      // memory-bank bit applied to JMP/CALL targets, 0 or 0x800
    uint16_t A11ff;    // memory-bank flip-flop as last selected, 0 or 0x800
    uint8_t irq_ex;    // interrupt in service: 0 none, 1 external, 2 timer
    uint8_t xirq_en;   // external interrupt enabled (EN I / DIS I)
    uint8_t tirq_en;   // timer/counter interrupt enabled (EN TCNTI / DIS TCNTI)
    uint8_t timer;     // timer/counter register T
    uint8_t timer_on;  // timer mode running (STRT T)
    uint8_t count_on;  // event counter mode running (STRT CNT)
    uint8_t t_flag;    // timer overflow flag, tested and cleared by JTF
    uint8_t t0;        // test input T0: nothing drives it, so it reads low
    uint8_t p1;        // port 1 latch (written through write_p1)
    uint8_t p2;        // port 2 latch
    int32_t clk;       // machine cycles of the instruction in progress
    uint8_t intRAM[64];  // internal data RAM: banks, stack ring, data
};

// The external bus devices and the frame clock.
struct Bus {
    int32_t master_clk;    // machine cycles since the start of the frame, 0..5970 between instructions
    int32_t h_clk;         // machine cycles into the current line, 0..20 between instructions
    uint8_t state;         // frame phase: 0 first frame, 1 display, 2 vertical blank, 3 late vertical blank
    int32_t frame;         // frames started since power-on, modulo FRAME_COUNT_WRAP; no reset clears it
    int32_t master_count;  // cycles gathered toward the next timer tick; no reset clears it
    uint8_t extRAM[256];   // external RAM, one byte per bus address
    uint8_t y_latch;       // beam line frozen for reads of 0xA4; no reset clears it
    uint8_t x_latch;       // beam column frozen for reads of 0xA5; no reset clears it
};

// The VDC: its register file, the picture and the collision state.
struct Vdc {
    uint8_t VDCwrite[256];      // register file, indexed by VDC address; every byte written is kept
    uint8_t vscreen[FB_SIZE];   // frame buffer, one palette index per pixel, line * 320 + column
    uint8_t col[FB_SIZE];       // collision bits per frame-buffer pixel, same index
    int32_t clip_low;           // band bound: background from here, objects from here + 1
    int32_t clip_high;          // band bound: first index past the band
    int32_t last_line;          // first frame-buffer line of the next band
    uint8_t coltab[256];        // per class: the classes found under its pixels
    // The band being drawn, as signed indices with 0 <= band_lo and
    // band_hi <= FB_SIZE; set from the clips before each drawing pass.
    int32_t band_lo, band_hi;
};

// The sound generator's one piece of state; its pattern lives in the VDC's
// registers.
struct Sound {
    int32_t sound_IRQ;     // interrupt latch: set by the generator, cleared by a status read
    uint32_t sound_clock;  // thirds of a sample toward the next one, 0 at power-on
};

// What the console's hands are doing, as the host sets it (host.h).
struct Input {
    uint8_t down[INPUT_KEYS] = {};  // 1 = the key is held
    uint8_t joystick = 0xFF;        // the host joystick as a controller value, active low (0xFF: nothing)
    int32_t stick1_mode = 1;        // source of controller 1 (0 off, 1 right keys, 2 left keys, 3 joystick)
    int32_t stick2_mode = 2;        // source of controller 2, same values
    uint8_t stick1 = 0;             // the debugger's controller override, 0 = off
};

// The images and the bank rule.
struct Rom {
    uint8_t rom1[ROM_IMAGE_SIZE] = {};
    uint8_t rom2[ROM_IMAGE_SIZE] = {};
    uint8_t rom3[ROM_IMAGE_SIZE] = {};
    uint8_t rom4[ROM_IMAGE_SIZE] = {};
    uint8_t* rom = rom1;  // image of the selected bank, one of the four above
    int32_t bank = 0;     // cartridge bank mode: 0 none, 1 = 2 KB, 2 = 4 KB, 3 = 8 KB

    Rom() = default;
    // A copy selects its own image of the same number.
    Rom(const Rom& o) { *this = o; }
    Rom& operator=(const Rom& o);
    uint8_t* image(int i) { return i == 1 ? rom2 : i == 2 ? rom3 : i == 3 ? rom4 : rom1; }
    int selected() const { return rom == rom2 ? 1 : rom == rom3 ? 2 : rom == rom4 ? 3 : 0; }
};

// A run-loop flag: set from outside the emulation thread too (a window's
// close button on the library's thread, the termination signals), so it is
// a lock-free atomic; the run loop reads it with a relaxed load. A copy
// takes the value.
struct RunFlag {
    std::atomic<uint8_t> v{0};
    RunFlag() = default;
    RunFlag(const RunFlag& o) : v(o.load()) {}
    RunFlag& operator=(const RunFlag& o) {
        v.store(o.load(), std::memory_order_relaxed);
        return *this;
    }
    RunFlag& operator=(uint8_t x) {
        v.store(x, std::memory_order_relaxed);
        return *this;
    }
    uint8_t load() const { return v.load(std::memory_order_relaxed); }
    operator uint8_t() const { return load(); }
};
static_assert(ATOMIC_CHAR_LOCK_FREE == 2, "the run-loop flags are set from signal handlers");

// Why the machine stopped its run, for the host to read.
enum class RunEnd : uint8_t {
    Host,      // the host's own reason (the end of its frames, a close button, a signal)
    Quit,      // the quit key (Esc)
    Debugger,  // the debugger key (F4)
    Runaway,   // the program counter passed 0xC00
};

// What the runaway guard met when the pc last went past RUNAWAY_PC, for the
// line that says what happened. The guard notes it once per stop: when the
// instruction before was inside the program space, or, for a pc already past
// the end, once after each rearm_runaway_note() (a new run). Stepping on
// while the pc stays past the end notes nothing more.
struct RunawayNote {
    bool pending = false;  // noted, and not yet reported
    bool armed = true;     // the guard notes even a pc that was already past the end
    uint16_t pc = 0;       // the pc the guard met
    uint16_t last = 0;     // the instruction before it
};

// The one call from the machine up to the features built on it.
enum class HookEvent : uint8_t {
    FrameStart,   // a new frame has started (after the frame was presented); addr/value unused
    Instruction,  // before each instruction the run loop executes, while hook_instructions is set; addr = pc
    BusWrite,     // a write through the external bus (ext_write), while hook_bus_writes is set; addr, value
};
using MachineHook = void (*)(void* context, HookEvent event, uint16_t addr, uint8_t value);

// What the machine asks of the host that runs it; any callback may be null
// (host.h says what each is asked and when).
struct Host {
    void* context = nullptr;
    // Before each port read of the keys or the controllers and at the
    // vertical blank: brings the input up to date. Null: it stays as set.
    void (*poll_input)(void* context, Input& input) = nullptr;
    // At the vertical blank: a buffer for SOUND_BUFFER_SAMPLES samples, or
    // null when no sound is wanted this frame.
    uint8_t* (*sound_buffer)(void* context) = nullptr;
    // The same buffer once rendered.
    void (*sound_done)(void* context, uint8_t* samples, int count) = nullptr;
    // At each frame start, with the finished picture in vdc.vscreen: true
    // when the host took the frame (presented it), which also clears the
    // collision state for the next one.
    bool (*frame_start)(void* context, const Machine& m) = nullptr;
};

struct Machine {
    Cpu cpu{};
    Bus bus{};
    Vdc vdc{};
    Sound sound{};
    Input input;
    Rom rom;

    RunFlag key_done;   // 1 = leave the run loop after this instruction
    RunFlag key_debug;  // 1 = hand over to the debugger when the run loop ends
    RunEnd run_end = RunEnd::Host;  // why key_done was last set by the machine
    // Not part of the reset or the state: F5 held at the vertical blank of
    // the guard's own instruction must not take back the note of its stop.
    RunawayNote runaway_note;

    Host host;
    MachineHook hook = nullptr;   // null when no feature listens
    void* hook_context = nullptr;
    bool hook_instructions = false;  // off: the run loop pays nothing per instruction
    bool hook_bus_writes = false;    // off: ext_write pays nothing
};
