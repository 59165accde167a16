// A cartridge image and a BIOS image taken from the input, loaded through the
// real loaders, run from reset for a few frames headless (frames presented
// into a memory screen) with the run loop's block interpreter, then looked
// at the way the debugger would: the disassembly (formatted into a buffer and
// checked line by line), the registers, the dumps, a step, a short go and
// the runs into and out of the vertical blank. Everything printed is checked
// too (fuzz_check_output).
//
// On the inputs that ask for it, the same frames run first one exec() at a
// time from the same start; the block interpreter must then leave the whole
// machine as the stepped run left it at every frame start, and print the
// same text.
//
// Input layout:
//   byte 0     bits 0-1: frames to run - 1; bits 2-3: cartridge size
//              (0, 3: the rest of the input as it is; 1: cut or padded with
//              zeros to 4096; 2: to 8192); bit 4: scanline presentation;
//              bit 5: hold the host key named by byte 1 during the run;
//              bits 6-7: the one costly look this input gets, so that each
//              takes a quarter of the inputs: 0: none; 1: disassemble
//              every address the input filled (the BIOS and the cartridge
//              bank); 2: run the frames stepped too and compare the two
//              engines; 3: the debugger's runs (go, runvb, runnvb)
//   byte 1     host key index (modulo KEY_MAX)
//   byte 2, 3  controller 1 and 2 sources, as signed bytes
//   byte 4, 5  BIOS file length, low byte first (cut to what is left)
//   then the BIOS file, then the cartridge file.
#include <allegro.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu.h"
#include "debug.h"
#include "fuzz_support.h"
#include "keyboard.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

constexpr size_t HEADER = 6;
// Every opcode but 0x22 charges at least one cycle, so a frame of 5970
// cycles ends within 5971 instructions plus the 0x22s run between them. A
// run of them only ends at a cycle-charging instruction or the runaway
// guard, so a frame can be very long; the stepped run gives up (and the
// engines are not compared) past four times the plain bound, which keeps
// inputs that loop over a few 0x22s in the comparison.
constexpr long INSTRUCTIONS_PER_FRAME = 4 * (CYCLES_PER_FRAME + 1);
constexpr int MAX_FRAMES = 4;

// What the debugger is fed after the run. No "q": the end of input leaves the
// same way. No "pvideo": it writes to standard error, where the fuzzer reports.
// The runs execute up to a frame's worth of instructions each, so they come
// on a share of the inputs only.
constexpr char SHORT_SCRIPT[] = "reg\nstack\nvideo\nexram\nintram\ncol\nkeys\ndi ffff\ndi 13f6\ns\nmd 400\n";
constexpr char RUNS_SCRIPT[] =
    "reg\nstack\nvideo\nexram\nintram\ncol\nkeys\ndi ffff\ndi 13f6\ns\ngo 5\nrunvb\nrunnvb\nmd 400\n";

// The two scripts, kept open: each input's debugger reads one of them from
// its start as standard input.
int short_script = -1, runs_script = -1;
int home_dir = -1;

// The cartridge loader ends the process on an unsupported size; mirror its
// rule instead of calling it for those.
bool loadable_cart_size(size_t size) {
    return size <= static_cast<size_t>(CART_BANK_SIZE) || size == 2u * CART_BANK_SIZE ||
           size == 4u * CART_BANK_SIZE;
}

void load_images(const uint8_t* bios, size_t bios_size, const uint8_t* cart, size_t cart_size) {
    // memset: a loop here would pay a compare callback per byte.
    for (uint8_t* image : {machine.rom.rom1, machine.rom.rom2, machine.rom.rom3, machine.rom.rom4})
        std::memset(image, 0, ROM_IMAGE_SIZE);
    machine.rom.rom = nullptr;

    // The BIOS is looked up in the working directory.
    fuzz_write_scratch(BIOS_FILE_NAME, bios, bios_size);
    if (chdir(fuzz_scratch_dir().c_str()) != 0) std::abort();
    load_bios();
    if (fchdir(home_dir) != 0) std::abort();

    load_cart(fuzz_write_scratch("cart.bin", cart, cart_size).c_str());
}

// How the input sets up the run, for each engine to start from the same
// machine.
struct RunStart {
    uint8_t* image;  // the bank image the cartridge loader selected
    int8_t stick1, stick2;
    int held;  // host key held during the run, or -1
};

void start_run(const RunStart& r) {
    app_data.stick1_mode = r.stick1;  // the reset may move them (no joystick)
    app_data.stick2_mode = r.stick2;
    machine.rom.rom = r.image;
    fuzz_reset_machine();  // from power-on: the run depends on the input alone
    app_data.debug_mode = 0;  // frames are presented into the memory screen
    if (r.held >= 0) key[r.held] = 1;
}

// The stepped run's state at each frame start (or where it stopped), and
// what it printed.
MachineState stepped_states[MAX_FRAMES];
int stepped_count;
std::string stepped_printed;

void run_stepped(const RunStart& r, int frames) {
    start_run(r);
    size_t mark;
    fuzz_output(&mark);
    stepped_count = 0;
    for (int i = 0; i < frames && !machine.key_done; i++) {
        const int32_t f = machine.bus.frame;
        long n = 0;
        while (machine.bus.frame == f && !machine.key_done) {
            // Past the bound the engines are not compared (see above).
            if (++n > INSTRUCTIONS_PER_FRAME) {
                stepped_count = -1;
                return;
            }
            exec(machine);
        }
        fuzz_take_state(stepped_states[stepped_count++]);
    }
    size_t size;
    const char* text = fuzz_output(&size);
    stepped_printed.assign(text + mark, size - mark);
}

// The run loop's engine, a frame per call; checked against the stepped run
// when there was one.
void run_blocks(const RunStart& r, int frames, bool compare) {
    start_run(r);
    size_t mark;
    fuzz_output(&mark);
    static MachineState blocks;
    int i = 0;
    for (; i < frames && !machine.key_done; i++) {
        exec_frames(machine, 1);
        if (!compare) continue;
        if (i >= stepped_count) {
            std::fprintf(stderr, "the block interpreter ran frame %d, the stepped run stopped before it\n", i);
            std::fflush(stderr);
            std::abort();
        }
        fuzz_take_state(blocks);
        fuzz_expect_same_state(stepped_states[i], blocks, "stepped, then in blocks");
    }
    if (!compare) return;
    if (i != stepped_count) {
        std::fprintf(stderr, "the block interpreter stopped after %d frames, the stepped run after %d\n", i,
                     stepped_count);
        std::fflush(stderr);
        std::abort();
    }
    size_t size;
    const char* text = fuzz_output(&size);
    if (stepped_printed.size() != size - mark || std::memcmp(stepped_printed.data(), text + mark, size - mark) != 0) {
        std::fprintf(stderr, "the engines printed different texts\n");
        std::fflush(stderr);
        std::abort();
    }
}

}  // namespace

// "runvb" and "runnvb" print each pc with printf("%x"): most of what those
// runs cost is the general formatter. The link sends every printf here
// (-Wl,--wrap=printf), and that one format is written directly; the bytes
// are the same, and every other format goes to vprintf.
extern "C" int __wrap_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n;
    if (format[0] == '%' && format[1] == 'x' && format[2] == '\0') {
        static const char HEX[] = "0123456789abcdef";
        unsigned value = va_arg(args, unsigned);
        char text[2 * sizeof value];
        char* end = text + sizeof text;
        char* p = end;
        do {
            *--p = HEX[value & 0xF];
            value >>= 4;
        } while (value);
        n = static_cast<int>(end - p);
        if (std::fwrite(p, 1, end - p, stdout) != static_cast<size_t>(n)) n = -1;
    } else {
        n = std::vprintf(format, args);
    }
    va_end(args);
    return n;
}


extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_headless();
    home_dir = open(".", O_RDONLY | O_DIRECTORY);
    if (home_dir < 0) std::abort();
    short_script = open(fuzz_write_scratch("short.txt", reinterpret_cast<const uint8_t*>(SHORT_SCRIPT),
                                           sizeof SHORT_SCRIPT - 1).c_str(), O_RDONLY);
    runs_script = open(fuzz_write_scratch("runs.txt", reinterpret_cast<const uint8_t*>(RUNS_SCRIPT),
                                          sizeof RUNS_SCRIPT - 1).c_str(), O_RDONLY);
    if (short_script < 0 || runs_script < 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HEADER) return -1;
    const uint8_t flags = data[0];
    const int frames = (flags & 3) + 1;
    const int size_mode = (flags >> 2) & 3;
    size_t bios_size = data[4] | (data[5] << 8);
    const uint8_t* rest = data + HEADER;
    size_t left = size - HEADER;
    if (bios_size > left) bios_size = left;
    const uint8_t* cart = rest + bios_size;
    size_t cart_size = left - bios_size;

    // A buffer kept from input to input: a fresh one each time would be
    // fresh pages from the sanitizer's allocator.
    static uint8_t resized[4 * CART_BANK_SIZE];
    if (size_mode == 1 || size_mode == 2) {
        const size_t want = size_mode == 1 ? 2 * CART_BANK_SIZE : 4 * CART_BANK_SIZE;
        const size_t keep = std::min(cart_size, want);
        std::memcpy(resized, cart, keep);
        std::memset(resized + keep, 0, want - keep);
        cart = resized;
        cart_size = want;
    }
    if (!loadable_cart_size(cart_size)) return 0;

    fuzz_quiet_settings();
    app_data.scanlines = (flags >> 4) & 1;
    load_images(rest, bios_size, cart, cart_size);
    if (!machine.rom.rom) std::abort();  // a loadable size always selects an image

    enum Look { NONE, SWEEP, STEPPED, RUNS };
    const Look look = static_cast<Look>(flags >> 6);
    const int held = (flags & 0x20) ? data[1] % KEY_MAX : -1;
    const RunStart start{machine.rom.rom, static_cast<int8_t>(data[2]), static_cast<int8_t>(data[3]), held};
    bool compare = look == STEPPED;
    if (compare) {
        run_stepped(start, frames);
        compare = stepped_count >= 0;
    }
    run_blocks(start, frames, compare);

    // Into the debugger, as the run loop hands over.
    app_data.debug_mode = 1;
    if (held >= 0) key[held] = 0;
    // The instruction line of every address the input filled (the BIOS and
    // the cartridge bank) when asked, and always of the last address of the
    // image, the first past it and the last of all. The rest of the image is
    // zero and what lies past it reads zero whatever the input: a unit
    // test's cases. An instruction may start at the last filled byte and
    // take its operand from the zeros after it.
    char line[DISASM_LINE_MAX];
    constexpr uint16_t EDGES[] = {ROM_IMAGE_SIZE - 1, ROM_IMAGE_SIZE, 0xFFFF};
    if (look == SWEEP) {
        const size_t bios_end = std::min<size_t>(bios_size, CART_BASE);
        const size_t cart_end = CART_BASE + std::min<size_t>(cart_size, CART_BANK_SIZE);
        for (uint16_t addr = 0; addr < bios_end; addr++)
            fuzz_check_disasm_line(addr, line, disasm_line(addr, line, sizeof line));
        for (uint16_t addr = CART_BASE; addr < cart_end; addr++)
            fuzz_check_disasm_line(addr, line, disasm_line(addr, line, sizeof line));
    }
    for (uint16_t addr : EDGES) fuzz_check_disasm_line(addr, line, disasm_line(addr, line, sizeof line));
    show_reg();
    // The debugger reads the descriptor itself, with no stdio buffer.
    if (dup2(look == RUNS ? runs_script : short_script, STDIN_FILENO) < 0 || lseek(STDIN_FILENO, 0, SEEK_SET) != 0)
        std::abort();
    debug();
    fuzz_check_output();
    return 0;
}
