// The console debugger, the disassembler and the register display.
//
// The debugger reads one command line at a time from standard input and
// drives the machine only through exec(), so every instruction it runs goes
// through the frame clock exactly as in the run loop.
#include "debug.h"

#include <allegro.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "breakpoints.h"
#include "condition.h"
#include "cpu.h"
#include "headless.h"
#include "main.h"
#include "process.h"
#include "regs.h"
#include "resume.h"
#include "rewind.h"
#include "symbols.h"
#include "table.h"
#include "display.h"
#include "trace.h"
#include "vdc.h"
#include "vdc_decode.h"
#include "vmachine.h"

namespace {

constexpr int LINE_BUFFER = 80;                // command line buffer, bytes
constexpr int LINE_MAX_CHARS = LINE_BUFFER - 1;
constexpr int MAX_TOKENS = LINE_BUFFER / 2;    // every token a line can hold
constexpr int DI_LINES = 20;                   // instruction lines shown by "di"
constexpr int DUMP_ROW = 16;                   // values per dump row
constexpr int KEY_POLL_INSTRUCTIONS = 64;      // instructions between terminal polls
constexpr auto DISPLAY_SCRIPT_WAIT = std::chrono::seconds(2);
constexpr int DISPLAY_POLL_MS = 10;

int32_t steps;  // instructions still to run for "go"
bool quit;      // set by "q"

// The machine's count at the last two prompts the machine had run before,
// for "cycles": the stop before the last one, and the last one.
int64_t previous_stop_cycles, last_stop_cycles;
int32_t previous_stop_frames, last_stop_frames;

// Standard input, read through a buffer of the debugger's own rather than
// stdio's, so that waiting for input can also end on a termination signal.
constexpr int INPUT_BUFFER = 4096;
char input[INPUT_BUFFER];
int input_pos;  // next byte of input[] to hand out
int input_len;  // bytes of input[] filled by the last read

constexpr int INPUT_SIGNAL = -2;  // next_input: a termination signal is pending

// The next byte of standard input, EOF at its end (or on a read error), or
// INPUT_SIGNAL when a termination signal came first.
int next_input() {
    while (input_pos == input_len) {
        if (!wait_readable(STDIN_FILENO)) return INPUT_SIGNAL;
        const ssize_t n = read(STDIN_FILENO, input, sizeof input);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return EOF;
        input_pos = 0;
        input_len = static_cast<int>(n);
    }
    return static_cast<unsigned char>(input[input_pos++]);
}

// After a long command has stopped: SIGINT only stops the command, as a key
// press does, and is taken back; true when another signal asks the whole
// process to end, so the command returns at once.
bool must_end() {
    take_interrupt();
    return pending_signal() != 0;
}

// Program memory as the CPU's fetch sees it. The bank image is 5120 bytes;
// an address at or past its end reads 0, the value the fetch returns there,
// so nothing outside the image is ever read.
uint8_t program_byte(uint32_t addr) { return (machine.rom.rom && addr < ROM_IMAGE_SIZE) ? machine.rom.rom[addr] : 0; }

// The next instruction and the registers, as "s" shows them, without
// running it: the end of "n" and "out".
void show_next() {
    disasm(machine.cpu.pc);
    show_reg();
}

// Key presses while the debugger runs. The library's keyboard handler is not
// installed in debug mode, so a long-running command watches the terminal
// instead: for as long as the object lives, standard input (when it is a
// terminal) is switched to non-canonical, no-echo mode so that one key is
// seen at once. Signal keys count as plain keys, so Ctrl-C ends a run and
// leaves the terminal restored. When standard input is not a terminal there
// are no key presses: pending script lines are commands, not keys.
class TerminalKeys {
public:
    TerminalKeys() {
        active_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (!active_) return;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~TerminalKeys() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    bool active() const { return active_; }

    // True once a key has been pressed; the key is consumed, all of it (a
    // cursor key sends several bytes), so it does not reach the next command.
    bool pressed() {
        if (!active_ || !readable(0)) return false;
        do {
            char c;
            if (read(STDIN_FILENO, &c, 1) <= 0) break;
        } while (readable(0));
        return true;
    }

    // Like pressed(), but polls the terminal only every few instructions: a
    // system call per instruction would slow a run far more than a human
    // could notice the difference in the stopping point.
    bool pressed_now_and_then() {
        if (!active_ || ++countdown_ < KEY_POLL_INSTRUCTIONS) return false;
        countdown_ = 0;
        return pressed();
    }

private:
    static bool readable(int timeout_ms) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
    }

    termios saved_{};
    bool active_ = false;
    int countdown_ = 0;
};

// A whole token of hex digits, with or without 0x, and no more than that.
// A value past 32 bits reads as the largest one, so that it is refused as
// out of range instead of wrapping into it.
bool whole_hex(const char* s, int32_t& out) {
    const char* digits = (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? s + 2 : s;
    if (!*digits) return false;
    for (const char* p = digits; *p; p++)
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    while (digits[0] == '0' && digits[1]) digits++;
    if (std::strlen(digits) > 8 || (std::strlen(digits) == 8 && *digits > '7')) {
        out = INT32_MAX;
        return true;
    }
    return scan_number(s, 16, out);
}

enum class AddrRead { Ok, Missing, Unknown };

// One command line split at spaces: the word and the arguments after it.
// The commands of the first help block ignore anything past the arguments
// they use; the later ones refuse it. A command whose argument is missing or
// holds no number says what it needs and changes nothing.
struct Args {
    const char* tok[MAX_TOKENS];
    int count;
    const char* line;       // the line as typed, for rest()
    int at[MAX_TOKENS];     // where each token starts in it
    // The line from token i to its end, spaces kept.
    const char* rest(int i) const { return i < count ? line + at[i] : ""; }
    bool dec(int i, int32_t& v) const { return i < count && scan_number(tok[i], 10, v); }
    bool hex(int i, int32_t& v) const { return i < count && scan_number(tok[i], 16, v); }
    // An address: a label's value, or hex. Without symbols it is read as
    // hex() reads it; with symbols (and always when strict) a token that
    // is neither a label nor a whole hex number is Unknown, so that a
    // mistyped label never runs as the hex digits it starts with.
    AddrRead addr(int i, int32_t& v, bool strict = false) const {
        if (i >= count) return AddrRead::Missing;
        uint16_t a;
        if (symbol_value(tok[i], a)) {
            v = a;
            return AddrRead::Ok;
        }
        if (!strict && !symbols_loaded()) return hex(i, v) ? AddrRead::Ok : AddrRead::Missing;
        return whole_hex(tok[i], v) ? AddrRead::Ok : AddrRead::Unknown;
    }
};

// A token of the command line as typed, for a message about it. Bytes that
// are not printable (a script may hold anything) show as \xNN, so that none
// reaches the terminal as a control code.
void print_token(const char* tok) {
    for (const char* p = tok; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F) {
            std::putchar(c);
        } else {
            std::printf("\\x%02x", c);
        }
    }
}

// Reads an address argument; on failure says why (needs is the text for a
// missing one) and returns false.
bool read_addr(const Args& a, int i, int32_t& v, const char* needs, bool strict = false) {
    switch (a.addr(i, v, strict)) {
        case AddrRead::Ok: return true;
        case AddrRead::Missing: std::printf("%s\n", needs); return false;
        case AddrRead::Unknown:
            std::printf("'");
            print_token(a.tok[i]);
            std::printf("' is neither a label nor a hex address\n");
            return false;
    }
    return false;
}

Args split(char* line, const char* original) {
    Args a{};
    a.line = original;
    char* p = line;
    while (a.count < MAX_TOKENS) {
        while (*p == ' ') p++;
        if (!*p) break;
        a.at[a.count] = static_cast<int>(p - line);
        a.tok[a.count++] = p;
        while (*p && *p != ' ') p++;
        if (!*p) break;
        *p++ = '\0';
    }
    return a;
}

enum class LineRead { Ok, TooLong, End, Signal };

// Reads one line whole. A line longer than the buffer is drained to its end
// and refused as a whole, so its tail never runs as a command of its own.
LineRead read_line(char (&buf)[LINE_BUFFER]) {
    int n = 0;
    bool too_long = false;
    int c;
    while ((c = next_input()) != EOF && c != '\n') {
        if (c == INPUT_SIGNAL) return LineRead::Signal;
        if (n < LINE_MAX_CHARS) {
            buf[n++] = static_cast<char>(c);
        } else {
            too_long = true;
        }
    }
    buf[n] = '\0';
    if (c == EOF && n == 0) return LineRead::End;
    return too_long ? LineRead::TooLong : LineRead::Ok;
}

// A memory dump, 16 values a row, each row after the first on a new line
// with the label of its first value.
template <typename Value>
void dump(FILE* out, int count, Value value, bool comma_after_each, const char* eol, const char* tail) {
    for (int i = 0; i < count; i++) {
        if (i % DUMP_ROW == 0) {
            if (i) std::fputs(eol, out);
            std::fprintf(out, "%02x:", i);
        }
        std::fprintf(out, "%02x", value(i));
        const bool row_end = i % DUMP_ROW == DUMP_ROW - 1 || i == count - 1;
        if (comma_after_each || !row_end) std::fputc(',', out);
    }
    std::fputs(tail, out);
}

// One instruction, traced while a trace is on: every instruction the
// debugger runs goes through here.
void step() {
    if (tracing()) trace_instruction();
    exec(machine);
}

// The instruction at pc with the registers, then that instruction executed:
// the end of "run", "runvb" and "runnvb", and the whole of "s".
void show_and_step() {
    disasm(machine.cpu.pc);
    show_reg();
    step();
}

// Waits for a key after "display": a key in the window (through the
// library's keyboard, installed only for the wait) or at the terminal. With
// no terminal on standard input the picture stays up for a short while and
// the command returns, so a script never hangs on it.
void wait_display_key() {
    // Installing and removing the library's keyboard clears the key-state
    // array; the keys set with "setkey" must survive the display.
    char saved[KEY_MAX];
    for (int i = 0; i < KEY_MAX; i++) saved[i] = key[i];
    const bool library_keys = install_keyboard() == 0;
    {
        TerminalKeys terminal;
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (library_keys && keypressed()) break;
            if (terminal.pressed()) break;
            if (!terminal.active() && std::chrono::steady_clock::now() - start >= DISPLAY_SCRIPT_WAIT) break;
            if (pending_signal()) break;
            poll(nullptr, 0, DISPLAY_POLL_MS);
        }
    }
    if (library_keys) remove_keyboard();
    for (int i = 0; i < KEY_MAX; i++) key[i] = saved[i];
}

void cmd_display(const Args&) {
    // Headless the library has no graphics driver: a mode set would crash it.
    if (headless_mode()) {
        std::printf("There is no window under -headless: nothing to display\n");
        return;
    }
    // Always the small window, whatever the scanline setting.
    set_color_depth(window_depth());
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 320, 200, 0, 0) != 0) {
        std::printf("Could not open the display window: %s\n", allegro_error);
        return;
    }
    set_palette_range(colors, 0, 255, FALSE);
    machine.vdc.clip_low = 0;
    machine.vdc.clip_high = FB_SIZE;
    draw_display(machine);
    finish_display();  // also clears the collision state, as at a frame end
    wait_display_key();
    set_gfx_mode(GFX_TEXT, 80, 25, 0, 0);
}

void cmd_clrkey(const Args&) {
    for (int i = 0; i < KEY_MAX; i++) key[i] = 0;
}

void cmd_setkey(const Args& a) {
    int32_t n;
    if (!a.dec(1, n)) {
        std::printf("setkey needs a key number (decimal)\n");
        return;
    }
    if (n < 0 || n >= KEY_MAX) {
        std::printf("setkey needs a key number from 0 to %d\n", KEY_MAX - 1);
        return;
    }
    std::printf("Key %d set to pressed\n", n);
    key[n] = 1;
}

void cmd_stick(const Args& a) {
    int32_t v;
    if (!a.hex(1, v)) {
        std::printf("stick needs a controller value (hex)\n");
        return;
    }
    std::printf("Stick set to %d\n", v);
    machine.input.stick1 = static_cast<uint8_t>(v);  // 0 turns the override off
}

void cmd_step(const Args&) { show_and_step(); }

void cmd_reg(const Args&) { show_reg(); }

void cmd_stack(const Args&) {
    for (int k = STACK_BASE; k < STACK_TOP; k += STACK_SLOT_BYTES) {
        const uint8_t lo = machine.cpu.intRAM[k];
        const uint8_t hi = machine.cpu.intRAM[k + 1];  // PSW bits 7-4, return address bits 11-8
        std::printf("%x: PC=%x PSW=%x", k, ((hi & 0x0F) << 8) | lo, hi);
        if (machine.cpu.sp == k) std::printf(" <<SP");
        std::printf("\n");
    }
    std::printf("\n");
}

void cmd_quit(const Args&) {
    release_display_buffers();  // frame and collision buffers; the exit path's close then does nothing
    quit = true;
}

void cmd_pvideo(const Args&) {
    dump(stderr, 256, [](int i) { return int{machine.vdc.VDCwrite[i]}; }, true, "\r\n", "\r\n\f");
}

void cmd_video(const Args&) {
    dump(stdout, 256, [](int i) { return int{machine.vdc.VDCwrite[i]}; }, false, "\n", "\n");
}

void cmd_keys(const Args&) {
    // Each entry as a signed byte widened to int: a held key reads 01, and an
    // entry of 0xFF reads ffffffff.
    dump(stdout, KEY_MAX, [](int i) { return static_cast<int>(static_cast<signed char>(key[i])); }, true, "\n",
         "\n");
}

void cmd_col(const Args&) {
    dump(stdout, 256, [](int i) { return int{machine.vdc.coltab[i]}; }, true, "\n", "\n");
    // A bus read of the collision register, as the program would see it now.
    std::printf("Colreg: %x\n ", ext_read(machine, VDC_COLLISION));
}

void cmd_exram(const Args&) {
    dump(stdout, 256, [](int i) { return int{machine.bus.extRAM[i]}; }, false, "\n", "\n\n");
}

void cmd_intram(const Args&) {
    dump(stdout, 64, [](int i) { return int{machine.cpu.intRAM[i]}; }, false, "\n", "\n\n");
}

// One instruction of a debugger run, unless a breakpoint stops it before;
// false when a breakpoint or a watchpoint has stopped the run.
bool run_one() {
    if (before_instruction(machine.cpu.pc)) return false;
    step();
    after_instruction();
    return !stop_pending();
}

// The end of a run that a breakpoint or a watchpoint stopped: the one line
// that says so, and nothing executed after it.
bool report_stop(const char* before = "") {
    if (!stop_pending()) return false;
    std::printf("%s", before);
    print_stop();
    clear_stop();
    return true;
}

void cmd_run(const Args& a) {
    int32_t t;
    if (!read_addr(a, 1, t, "run needs an address (hex)")) return;
    const uint16_t target = static_cast<uint16_t>(t);
    std::printf("Run to %x\n", target);
    std::fflush(stdout);
    arm_stops(machine.cpu.pc);
    {
        TerminalKeys keys;
        while (machine.cpu.pc != target) {
            if (!run_one()) break;
            if (keys.pressed_now_and_then() || pending_signal()) break;
        }
    }
    if (must_end()) return;
    if (report_stop()) return;
    show_and_step();
}

// "runvb" and "runnvb": the banner with no line end, then each pc printed
// just before its instruction runs, for as long as the frame clock is on
// the near side of the vertical-blank point; then the state and one more
// instruction, as at the end of "run". A breakpoint stops the run before
// its pc is printed.
template <typename Before>
void run_showing_pcs(const char* banner, Before still_before) {
    std::printf("%s", banner);
    std::fflush(stdout);
    arm_stops(machine.cpu.pc);
    {
        TerminalKeys keys;
        while (still_before()) {
            if (before_instruction(machine.cpu.pc)) break;
            std::printf("%x", machine.cpu.pc);
            step();
            after_instruction();
            if (stop_pending()) break;
            if (keys.pressed_now_and_then() || pending_signal()) break;
        }
    }
    if (must_end()) return;
    if (report_stop("\n")) return;
    show_and_step();
}

void cmd_runvb(const Args&) {
    run_showing_pcs("Run to VBL", [] { return machine.bus.master_clk <= VBLANK_RUN_IN; });
}

void cmd_runnvb(const Args&) {
    run_showing_pcs("Run to no VBL", [] { return machine.bus.master_clk > VBLANK_RUN_OUT; });
}

void cmd_wvdc(const Args& a) {
    int32_t addr, data;
    const char* needs = "wvdc needs a VDC address and a data byte (hex)";
    if (!read_addr(a, 1, addr, needs)) return;
    if (!a.hex(2, data)) {
        std::printf("%s\n", needs);
        return;
    }
    // Straight into the register file: no port selection, no latch.
    machine.vdc.VDCwrite[static_cast<uint8_t>(addr)] = static_cast<uint8_t>(data);
}

void cmd_go(const Args& a) {
    int32_t n;
    if (!a.dec(1, n)) {
        std::printf("go needs an instruction count (decimal)\n");
        return;
    }
    steps = n;  // run by the command loop before the next prompt
}

void cmd_di(const Args& a) {
    int32_t start;
    if (!read_addr(a, 1, start, "di needs an address (hex)")) return;
    uint16_t addr = static_cast<uint16_t>(start);
    for (int i = 0; i < DI_LINES; i++) addr = static_cast<uint16_t>(addr + disasm(addr));
    std::printf("\n");
}

void cmd_md(const Args& a) {
    int32_t addr;
    if (!read_addr(a, 1, addr, "md needs an address (hex)")) return;
    std::printf("\n");
}

// Text after the arguments a later command takes: refused, with the first
// token of it named, and the command does nothing.
bool no_more(const Args& a, int used, const char* after) {
    if (a.count <= used) return true;
    std::printf("Unexpected '");
    print_token(a.tok[used]);
    std::printf("' after %s; nothing done\n", after);
    return false;
}

// A whole hex value from 0 to max; on failure says why and returns false.
bool read_value(const Args& a, int i, uint32_t max, uint32_t& out, const char* needs) {
    int32_t v;
    if (i >= a.count) {
        std::printf("%s\n", needs);
        return false;
    }
    if (!whole_hex(a.tok[i], v) || v < 0 || static_cast<uint32_t>(v) > max) {
        std::printf("'");
        print_token(a.tok[i]);
        if (max == UINT32_MAX) {
            std::printf("' is not a hex value\n");
        } else {
            std::printf("' is not a hex value from 0 to %x\n", max);
        }
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// What the point commands say about each kind of point, in PointKind's order.
struct KindText {
    const char* what;    // a point of this kind, at the start of a line
    const char* noun;    // in "No room for more than N ...s" and "N ...s deleted"
    const char* at;      // between the two
    const char* needs;   // b, w, wi with no address
    const char* range;   // and with one past limit
    uint32_t limit;
    int most;
    const char* absent;  // bd and wd of an address with no point, a format
};
constexpr KindText KIND_TEXT[] = {
    {"Breakpoint", "breakpoint", " at ", "b needs an address (hex or label)", "b needs an address from 0 to ffff",
     0xFFFF, MAX_BREAKPOINTS, "No breakpoint at %04x\n"},
    {"Watchpoint", "watchpoint", " on ", "w needs a bus address (hex or label)", "w needs a bus address from 00 to ff",
     0xFF, MAX_WATCHPOINTS, "No watchpoint on %02x\n"},
    {"Watchpoint", "watchpoint", " on ", "wi needs an internal RAM address (hex or label)",
     "wi needs an internal RAM address from 00 to 3f", 0x3F, MAX_WATCHPOINTS, "No watchpoint on i[%02x]\n"},
};
const KindText& text_of(PointKind kind) { return KIND_TEXT[static_cast<int>(kind)]; }

// The points one list and one delete command reach: bl and bd the
// breakpoints, wl and wd both kinds of watchpoint, the bus ones first.
struct PointGroup {
    const char* list_word;  // "bl"
    const char* all_words;  // "bd all"
    const char* none;       // the listing when there is none
    const char* needs;      // the delete command with no address
    PointKind kinds[2];
    int kind_count;
};
constexpr PointGroup BREAKPOINTS{"bl", "bd all", "No breakpoints", "bd needs an address (hex or label) or all",
                                 {PointKind::Breakpoint, PointKind::Breakpoint}, 1};
constexpr PointGroup WATCHPOINTS{"wl", "wd all", "No watchpoints",
                                 "wd needs a bus address (hex or label), i[ADDRESS] or all",
                                 {PointKind::Watchpoint, PointKind::InternalWatch}, 2};

int group_count(const PointGroup& g) {
    int n = 0;
    for (int k = 0; k < g.kind_count; k++) n += point_count(g.kinds[k]);
    return n;
}

// The address of a point as listed: a breakpoint's bank before it, its
// label (a code label for a breakpoint, a data name for a watchpoint) after.
void print_point_address(PointKind kind, const PointInfo& p) {
    switch (kind) {
        case PointKind::Breakpoint: {
            if (p.bank != NO_BANK) std::printf("%d:", p.bank);
            std::printf("%04x", p.addr);
            const char* name = p.bank != NO_BANK ? code_label_at(p.addr, p.bank) : symbol_at(p.addr);
            if (name) std::printf(" (%s)", name);
            return;
        }
        case PointKind::Watchpoint: std::printf("%02x", p.addr); break;
        case PointKind::InternalWatch: std::printf("i[%02x]", p.addr); break;
    }
    if (const char* name = data_name_at(p.addr)) std::printf(" (%s)", name);
}

// An address token of b, w and wi: hex or a name. A breakpoint's may carry
// a bank, "B:ADDR", and a banked label brings its own.
struct PointAddr {
    uint32_t addr;
    int bank;
};

bool read_point_addr(const Args& a, PointKind kind, PointAddr& out) {
    const KindText& text = text_of(kind);
    out.bank = NO_BANK;
    if (a.count < 2) {
        std::printf("%s\n", text.needs);
        return false;
    }
    SymbolInfo info;
    int32_t v;
    const char* tok = a.tok[1];
    if (find_symbol(tok, info)) {
        v = info.addr;
        if (kind == PointKind::Breakpoint && info.kind != SymbolKind::Const) out.bank = info.bank;
    } else if (kind == PointKind::Breakpoint && tok[0] >= '0' && tok[0] <= '3' && tok[1] == ':' &&
               whole_hex(tok + 2, v)) {
        out.bank = tok[0] - '0';
    } else if (!whole_hex(tok, v)) {
        std::printf("'");
        print_token(tok);
        std::printf("' is neither a label nor a hex address\n");
        return false;
    }
    if (v < 0 || static_cast<uint32_t>(v) > text.limit) {
        std::printf("%s\n", text.range);
        return false;
    }
    const int banks = app_data.bank == 3 ? 4 : app_data.bank == 2 ? 2 : 1;
    if (out.bank >= banks) {
        std::printf("The cartridge has no bank %d (banks 0 to %d)\n", out.bank, banks - 1);
        return false;
    }
    out.addr = static_cast<uint32_t>(v);
    return true;
}

// b, w and wi: an address, then nothing or "if" and a condition. A bad
// condition is refused with the token at fault, and nothing is set.
void set_point(const Args& a, PointKind kind) {
    PointAddr where;
    if (!read_point_addr(a, kind, where)) return;
    Condition cond;
    if (a.count > 2) {
        if (std::strcmp(a.tok[2], "if") != 0) {
            std::printf("Unexpected '");
            print_token(a.tok[2]);
            std::printf("' after the address (a condition starts with 'if'); nothing set\n");
            return;
        }
        std::string error;
        if (a.count < 4) {
            std::printf("Bad condition: nothing after 'if'; nothing set\n");
            return;
        }
        if (!compile_condition(a.rest(3), cond, error)) {
            std::printf("Bad condition: %s; nothing set\n", error.c_str());
            return;
        }
    }
    const KindText& text = text_of(kind);
    PointInfo shown{static_cast<uint16_t>(where.addr), where.bank, &cond, 0};
    const SetResult result = add_point(kind, static_cast<uint16_t>(where.addr), &cond, where.bank);
    for (int i = 0; i < point_count(kind); i++)
        if (point(kind, i).addr == where.addr) shown = point(kind, i);
    switch (result) {
        case SetResult::Added: std::printf("%s set%s", text.what, text.at); break;
        case SetResult::AlreadySet: std::printf("%s already%s", text.what, text.at); break;
        case SetResult::Full: std::printf("No room for more than %d %ss\n", text.most, text.noun); return;
    }
    print_point_address(kind, shown);
    // A point already set keeps its own condition.
    if (result == SetResult::Added && cond.count) std::printf(" if %s", cond.text);
    std::printf("\n");
}

// bl and wl: each point's address, its condition, how often it stopped.
void list_points(const Args& a, const PointGroup& g) {
    if (!no_more(a, 1, g.list_word)) return;
    if (group_count(g) == 0) std::printf("%s\n", g.none);
    for (int k = 0; k < g.kind_count; k++) {
        for (int i = 0; i < point_count(g.kinds[k]); i++) {
            const PointInfo p = point(g.kinds[k], i);
            print_point_address(g.kinds[k], p);
            if (p.condition->count) std::printf("  if %s", p.condition->text);
            std::printf("  hits %u\n", static_cast<unsigned>(p.hits));
        }
    }
}

bool is_all(const Args& a) { return a.count > 1 && std::strcmp(a.tok[1], "all") == 0; }

// bd and wd: "all", or an address, where the first of the group's kinds
// that has a point there loses it. "wd i[ADDR]" reaches the internal-RAM
// watchpoint only.
void delete_points(const Args& a, const PointGroup& g) {
    if (is_all(a)) {
        if (!no_more(a, 2, g.all_words)) return;
        const int n = group_count(g);
        std::printf("%d %s%s deleted\n", n, text_of(g.kinds[0]).noun, n == 1 ? "" : "s");
        for (int k = 0; k < g.kind_count; k++) delete_all_points(g.kinds[k]);
        return;
    }
    char inner[LINE_BUFFER];
    Args one = a;
    int from = 0;
    const int last = g.kind_count - 1;
    if (g.kinds[last] == PointKind::InternalWatch && a.count > 1) {
        const size_t n = std::strlen(a.tok[1]);
        if (n > 3 && a.tok[1][0] == 'i' && a.tok[1][1] == '[' && a.tok[1][n - 1] == ']') {
            std::memcpy(inner, a.tok[1] + 2, n - 3);
            inner[n - 3] = '\0';
            one.tok[1] = inner;
            from = last;
        }
    }
    int32_t v;
    if (!read_addr(one, 1, v, g.needs, true)) return;
    if (!no_more(a, 2, "the address")) return;
    for (int k = from; k < g.kind_count && v >= 0 && v <= 0xFFFF; k++) {
        const PointKind kind = g.kinds[k];
        for (int i = 0; i < point_count(kind); i++) {
            PointInfo gone = point(kind, i);
            if (gone.addr != v) continue;
            gone.condition = nullptr;  // deleted with the point
            delete_point(kind, gone.addr);
            std::printf("%s%s", text_of(kind).what, text_of(kind).at);
            print_point_address(kind, gone);
            std::printf(" deleted\n");
            return;
        }
    }
    std::printf(text_of(g.kinds[from]).absent, static_cast<unsigned>(v));
}

void cmd_break(const Args& a) { set_point(a, PointKind::Breakpoint); }
void cmd_break_list(const Args& a) { list_points(a, BREAKPOINTS); }
void cmd_break_delete(const Args& a) { delete_points(a, BREAKPOINTS); }
void cmd_watch(const Args& a) { set_point(a, PointKind::Watchpoint); }
void cmd_watch_internal(const Args& a) { set_point(a, PointKind::InternalWatch); }
void cmd_watch_list(const Args& a) { list_points(a, WATCHPOINTS); }
void cmd_watch_delete(const Args& a) { delete_points(a, WATCHPOINTS); }

// After "n" or "out": the stop or the interruption that ended the run,
// then where the machine stands. False when a signal ends the program.
bool stopped_by_key;  // a key ended the last "n" or "out"

bool end_step_run() {
    const bool by_sigint = take_interrupt();
    if (pending_signal()) return false;
    if (!report_stop()) {
        if (by_sigint) std::printf("Stopped by SIGINT\n");
        else if (stopped_by_key) std::printf("Stopped by a key\n");
    }
    show_next();
    return true;
}

// True once a key or a signal asks a long step to stop.
bool interrupted(TerminalKeys& keys) {
    if (keys.pressed_now_and_then()) stopped_by_key = true;
    return stopped_by_key || pending_signal();
}

uint8_t stack_below(uint8_t at) { return at == STACK_BASE ? STACK_TOP : static_cast<uint8_t>(at - 1); }
uint8_t stack_above(uint8_t at) { return at == STACK_TOP ? STACK_BASE : static_cast<uint8_t>(at + 1); }

// Runs until the return whose address the stack holds at slot low: pc at
// that address with sp back at low. Stops early at breakpoints, watchpoints
// and keys; false then.
bool run_to_return(uint8_t low, TerminalKeys& keys) {
    const uint8_t* ram = machine.cpu.intRAM;
    const uint16_t back = static_cast<uint16_t>(((ram[stack_above(low)] & 0x0F) << 8) | ram[low]);
    while (!(machine.cpu.pc == back && machine.cpu.sp == low)) {
        if (stop_pending() || interrupted(keys) || !run_one()) return false;
    }
    return true;
}

bool is_call(uint8_t op) { return (op & 0x1F) == 0x14; }
bool is_return(uint8_t op) { return op == 0x83 || op == 0x93; }  // RET, RETR

// One instruction, noted; then, when it entered an interrupt, the service
// routine run to its return. False when something stopped the run.
bool step_through_interrupt(StepNote& note, TerminalKeys& keys) {
    step_begin(note);
    if (!run_one()) return false;
    if (!step_entered_interrupt(note)) return true;
    return run_to_return(stack_below(stack_below(machine.cpu.sp)), keys);
}

// "n" and "out": the run in body(keys), between the checks and the report
// both share.
template <typename Body>
void step_run(const Args& a, const char* word, Body body) {
    if (!no_more(a, 1, word)) return;
    std::fflush(stdout);
    arm_stops(machine.cpu.pc);
    stopped_by_key = false;
    {
        TerminalKeys keys;
        body(keys);
    }
    end_step_run();
}

void cmd_next(const Args& a) {
    step_run(a, "n", [](TerminalKeys& keys) {
        const uint8_t sp_before = machine.cpu.sp;
        StepNote note;
        // A CALL's return is found on the stack it wrote; an interrupt
        // entered by the same instruction returns into the routine first.
        if (step_through_interrupt(note, keys) && is_call(note.op)) run_to_return(sp_before, keys);
    });
}

void cmd_out(const Args& a) {
    step_run(a, "out", [](TerminalKeys& keys) {
        int depth = 0;  // calls and interrupt entries not yet returned from
        for (;;) {
            if (interrupted(keys)) break;
            StepNote note;
            step_begin(note);
            if (!run_one()) break;
            if (is_call(note.op)) depth++;
            const bool left = is_return(note.op) && depth-- == 0;
            if (step_entered_interrupt(note)) {
                if (left) {
                    // Out of the call, and at once into an interrupt: run it through.
                    run_to_return(stack_below(stack_below(machine.cpu.sp)), keys);
                    break;
                }
                depth++;
            }
            if (left) break;
        }
    });
}

void cmd_register(const Args& a) {
    const char* needs = "r needs a register and a value (hex): r NAME VALUE";
    Reg r;
    if (a.count < 2) {
        std::printf("%s\n", needs);
        return;
    }
    FieldRange range{0, 0};
    if (!reg_by_name(a.tok[1], std::strlen(a.tok[1]), r) || !reg_range(r, range)) {
        std::printf("'");
        print_token(a.tok[1]);
        std::printf("' is not a register r can set (a, r0-r7, psw, pc, sp, t, p1, p2)\n");
        return;
    }
    uint32_t v;
    if (!read_value(a, 2, UINT32_MAX, v, needs) || !no_more(a, 3, "the value")) return;
    if (!range.holds(v)) {
        std::printf("%s holds %02llx to %02llx", reg_name(r), static_cast<long long>(range.lo),
                    static_cast<long long>(range.hi));
        if (range.step > 1) std::printf(" in steps of %llx", static_cast<long long>(range.step));
        if (range.extra != FieldRange::NO_EXTRA) std::printf(" and %02llx", static_cast<long long>(range.extra));
        if (range.clear) std::printf(" without the bits %02llx", static_cast<long long>(range.clear));
        std::printf(", not %x\n", v);
        return;
    }
    reg_write(r, v);
    std::printf("%s set to %02x\n", reg_name(r), v);
}

// "mi" and "mx": bytes from an address on, all checked before any is written.
void write_memory(const Args& a, Space space, const char* word, const char* what) {
    const uint32_t size = space_size(space);
    char needs[80];
    std::snprintf(needs, sizeof needs, "%s needs an address and at least one value (hex): %s ADDR V...", word, word);
    int32_t start;
    if (!read_addr(a, 1, start, needs, true)) return;
    if (start < 0 || static_cast<uint32_t>(start) >= size) {
        std::printf("%s needs an address from 00 to %02x\n", word, size - 1);
        return;
    }
    if (a.count < 3) {
        std::printf("%s\n", needs);
        return;
    }
    uint8_t values[MAX_TOKENS];
    const int n = a.count - 2;
    if (static_cast<uint32_t>(start) + n > size) {
        std::printf("%d bytes from %02x pass the end of %s (%02x)\n", n, start, what, size - 1);
        return;
    }
    for (int i = 0; i < n; i++) {
        uint32_t v;
        if (!read_value(a, 2 + i, 0xFF, v, needs)) return;
        values[i] = static_cast<uint8_t>(v);
    }
    for (int i = 0; i < n; i++) space_write(space, static_cast<uint32_t>(start + i), values[i]);
    std::printf("%d byte%s written to %s at %02x\n", n, n == 1 ? "" : "s", what, start);
}

void cmd_write_internal(const Args& a) { write_memory(a, Space::Internal, "mi", "internal RAM"); }

void cmd_write_external(const Args& a) { write_memory(a, Space::External, "mx", "external RAM"); }

constexpr uint32_t DP_DEFAULT = 0x40;   // bytes "dp" shows without a length
constexpr uint32_t DP_MOST = 0x1000;    // and at the most

void cmd_dump_program(const Args& a) {
    int32_t start;
    if (!read_addr(a, 1, start, "dp needs an address (hex or label) and an optional length", true)) return;
    if (start < 0 || start > 0xFFFF) {
        std::printf("dp needs an address from 0 to ffff\n");
        return;
    }
    uint32_t len = DP_DEFAULT;
    if (a.count > 2 && !read_value(a, 2, DP_MOST, len, "")) return;
    if (!no_more(a, 3, "the length")) return;
    for (uint32_t i = 0; i < len; i++) {
        const uint32_t at = static_cast<uint32_t>(start) + i;
        if (i % DUMP_ROW == 0) std::printf("%s%04x:", i ? "\n" : "", at & 0xFFFF);
        std::printf(" %02x", program_byte(at & 0xFFFF));
    }
    std::printf("\n");
}

// A file name or a message that holds one, as print_token shows a token:
// whatever the user typed, the line stays printable.
void print_naming(const std::string& text) { print_token(text.c_str()); }

void cmd_trace(const Args& a) {
    if (a.count < 2) {
        if (tracing()) {
            std::printf("Tracing to ");
            print_naming(trace_path());
            std::printf(" (%llu instructions so far)\n", static_cast<unsigned long long>(trace_lines()));
        } else {
            std::printf("No trace on; trace FILE starts one\n");
        }
        return;
    }
    if (!no_more(a, 2, a.tok[1])) return;
    std::string error;
    if (std::strcmp(a.tok[1], "off") == 0) {
        if (!tracing()) {
            std::printf("No trace on\n");
            return;
        }
        const std::string path = trace_path();
        const unsigned long long n = trace_lines();
        if (trace_stop(error)) {
            std::printf("Trace written to ");
            print_naming(path);
            std::printf(" (%llu instructions)\n", n);
        } else {
            std::printf("Trace lost: ");
            print_naming(error);
            std::printf("\n");
        }
        return;
    }
    if (!trace_start(a.tok[1], error)) {
        std::printf("No trace: ");
        print_naming(error);
        std::printf("\n");
        return;
    }
    std::printf("Tracing to ");
    print_token(a.tok[1]);
    std::printf("\n");
}

void cmd_cycles(const Args& a) {
    if (!no_more(a, 1, "cycles")) return;
    std::printf("since the last stop: %lld cycles, %d frames\n",
                static_cast<long long>(last_stop_cycles - previous_stop_cycles), last_stop_frames - previous_stop_frames);
    std::printf("since start-up: %lld cycles, %d frames\n", static_cast<long long>(total_cycles()), machine.bus.frame);
}

void cmd_vdc(const Args& a) {
    if (!no_more(a, 1, "vdc")) return;
    print_vdc(machine);
}

void cmd_continue(const Args&) { resume_run(); }

// back [N]: the machine at the frame start N frames before the one its
// frame started at, from the rewind ring.
void cmd_back(const Args& a) {
    const StateRing& ring = rewind_ring();
    if (!ring.enabled()) {
        std::printf("back needs the rewind ring: it is off (-rewind=0, or -headless without -rewind)\n");
        return;
    }
    int32_t n = 1;
    if (a.count > 1 && (!a.dec(1, n) || n < 1 || n > rewind_depth())) {
        std::printf("back takes a number of frames from 1 to %d\n", rewind_depth());
        return;
    }
    const int gone = rewind_back(n);
    if (gone == 0) {
        std::printf("No older frame is kept\n");
        return;
    }
    std::printf("Back %d frame%s%s, at frame %d\n", gone, gone == 1 ? "" : "s", gone < n ? " (all that are kept)" : "",
                rewind_history_frame());
    show_reg();
}

// One row per command word, with the line the help text gives it. A row
// with no handler is a help line whose word runs nothing; a row with no help
// line is a command the help text does not list.
struct Command {
    const char* word;
    void (*handler)(const Args&);
    const char* help;
};

void cmd_help(const Args&);

// The help text is these rows' help lines in this order. Words are whole
// tokens, compared case-sensitively; no two rows share a word, so the order
// decides nothing else.
constexpr Command COMMANDS[] = {
    {"display", cmd_display, "display - show display"},
    {"cls", nullptr, "cls - clear screen"},
    {"clrkey", cmd_clrkey, "clrkey - clear keypresses"},
    {"setkey", cmd_setkey, "setkey n - set key n pressed"},
    {"s", cmd_step, "s - step"},
    {"reg", cmd_reg, "reg - display registers"},
    {"stack", cmd_stack, "stack - display stack"},
    {"q", cmd_quit, "q - quit"},
    {"video", cmd_video, "video - display VDC registers"},
    {"exram", cmd_exram, "exram - display external RAM contents"},
    {"run", cmd_run, "run # - run to address #"},
    {"go", cmd_go, "go # - execute # instructions"},
    {"intram", cmd_intram, "intram - display internal ram"},
    {"md", cmd_md, "md # - display memory #"},
    {"wvdc", cmd_wvdc, "wvdc a d - write data d to VDC address a"},
    {"h", cmd_help, nullptr},
    {"?", cmd_help, nullptr},
    {"help", cmd_help, nullptr},
    {"stick", cmd_stick, nullptr},
    {"pvideo", cmd_pvideo, nullptr},
    {"keys", cmd_keys, nullptr},
    {"col", cmd_col, nullptr},
    {"runvb", cmd_runvb, nullptr},
    {"runnvb", cmd_runnvb, nullptr},
    {"di", cmd_di, nullptr},
};

// The commands that came after the table above, in a help block of their own.
constexpr Command LATER_COMMANDS[] = {
    {"b", cmd_break, "b # - set a breakpoint at address # (hex, or a label with -sym)"},
    {"bl", cmd_break_list, "bl - list breakpoints"},
    {"bd", cmd_break_delete, "bd # - delete the breakpoint at # (bd all: every one)"},
    {"w", cmd_watch, "w # - set a watchpoint on bus writes to # (00-ff)"},
    {"wl", cmd_watch_list, "wl - list watchpoints"},
    {"wd", cmd_watch_delete, "wd # - delete the watchpoint at # (wd all: every one)"},
    {"c", cmd_continue, "c - continue in the window until F4, a breakpoint or a watchpoint"},
    // No token holds a space: this row is a help line only.
    {" if", nullptr, "b # if cond, w # if cond - stop only when cond holds, e.g. a==0 && i[20]>3 (bl, wl: hits)"},
    {" bank", nullptr, "b B:# - a breakpoint in cartridge bank B only (b of a banked label: its bank)"},
    {"wi", cmd_watch_internal, "wi # [if cond] - set a watchpoint on writes to internal RAM # (00-3f; wd i[#])"},
    {"n", cmd_next, "n - step over: a CALL runs until it returns"},
    {"out", cmd_out, "out - run until the RET or RETR that leaves this call"},
    {"r", cmd_register, "r name v - set register a, r0-r7, psw, pc, sp, t, p1 or p2 to v"},
    {"mi", cmd_write_internal, "mi a v... - write values v... to internal RAM from a"},
    {"mx", cmd_write_external, "mx a v... - write values v... to external RAM from a"},
    {"dp", cmd_dump_program, "dp a [len] - dump program memory from a (hex) as the selected bank sees it"},
    {"trace", cmd_trace, "trace file - write each instruction run to file (trace off: stop)"},
    {"cycles", cmd_cycles, "cycles - machine cycles and frames since the last stop and since start-up"},
    {"vdc", cmd_vdc, "vdc - the VDC registers decoded"},
    {"back", cmd_back, "back [#] - return the machine # frames (default 1) through the rewind ring"},
};

// One block of the help text: the help lines of a table's rows in order,
// then an empty line. Commands added later keep a table of their own, shown
// as a block of its own after this one.
template <size_t N>
void print_help_block(const Command (&rows)[N]) {
    for (const Command& c : rows)
        if (c.help) std::printf("%s\n", c.help);
    std::printf("\n");
}

void cmd_help(const Args&) {
    print_help_block(COMMANDS);
    print_help_block(LATER_COMMANDS);
}

// The handler of a command word; null when the word runs nothing.
void (*find_command(const char* word))(const Args&) {
    for (const Command& c : COMMANDS)
        if (std::strcmp(word, c.word) == 0) return c.handler;
    for (const Command& c : LATER_COMMANDS)
        if (std::strcmp(word, c.word) == 0) return c.handler;
    return nullptr;
}

// Text appended to a caller's buffer, cut to fit and always terminated;
// needed() counts the whole text, as snprintf does.
class LineOut {
public:
    LineOut(char* out, size_t size) : out_(out), size_(size) {
        if (size_) out_[0] = '\0';
    }
    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        const bool room = used_ < size_;
        const int n = std::vsnprintf(room ? out_ + used_ : nullptr, room ? size_ - used_ : 0, fmt, ap);
        va_end(ap);
        if (n > 0) used_ += static_cast<size_t>(n);
    }
    size_t needed() const { return used_; }

private:
    char* out_;
    size_t size_;
    size_t used_ = 0;
};

// After a jump or call target: its label, as an assembler comment.
void add_label(LineOut& line, uint16_t target) {
    if (const char* name = symbol_at(target)) line.add(" ; %s", name);
}

}  // namespace

int disasm_line(uint16_t addr, char* out, size_t size, size_t* needed) {
    const uint8_t op = program_byte(addr);
    const LookupRow& row = lookup[op];
    const uint8_t d = program_byte(uint32_t{addr} + 1);
    LineOut line(out, size);
    if (const char* name = symbol_at(addr)) line.add("%s:\n", name);
    line.add("%04x: %02x", addr, op);
    if (row.bytes == 2) line.add(",%02x", d);
    line.add("  %s", row.mnemonic);
    switch (row.kind) {
        case OperandKind::Immediate: line.add(" #%02x", d); break;
        // The 11 bits of the instruction alone: the memory-bank bit is not shown.
        // The label shown is the one in the instruction's own half of the
        // program space, where the jump lands unless the bank bit changed.
        case OperandKind::Far: {
            const uint16_t target = static_cast<uint16_t>(((op & 0xE0) << 3) | d);
            line.add(" $%03x", target);
            add_label(line, static_cast<uint16_t>((addr & 0x800) | target));
            break;
        }
        // Only the low byte: the page is that of the next instruction.
        case OperandKind::Near:
            line.add(" $%02x", d);
            add_label(line, static_cast<uint16_t>(((addr + 2) & 0xF00) | d));
            break;
        case OperandKind::None: break;
    }
    line.add("\n");
    if (needed) *needed = line.needed();
    return row.bytes;
}

int disasm(uint16_t addr) {
    char line[DISASM_LINE_MAX];
    size_t needed = 0;
    const int bytes = disasm_line(addr, line, sizeof line, &needed);
    if (needed < sizeof line) {
        std::fputs(line, stdout);
    } else {
        // Labels of a symbol file can be longer than any instruction line.
        std::vector<char> whole(needed + 1);
        disasm_line(addr, whole.data(), whole.size());
        std::fputs(whole.data(), stdout);
    }
    return bytes;
}

void show_reg() {
    make_psw(machine);
    std::printf("PC: %04x  A: %02x PSW: %02x P1: %02x  P2: %02x", machine.cpu.pc, machine.cpu.acc, machine.cpu.psw, machine.cpu.p1, machine.cpu.p2);
    std::printf("  clk: %d  reg:%d  count:%x  f:%x\n", machine.bus.master_clk, machine.cpu.reg_pnt, machine.cpu.timer, machine.bus.frame);
    // Both banks, whichever is selected.
    for (int i = 0; i < BANK_REGISTERS; i++)
        std::printf("R%d: %02x   R%d': %02x\n", i, machine.cpu.intRAM[BANK0_BASE + i], i, machine.cpu.intRAM[BANK1_BASE + i]);
}

namespace {

// At each prompt: when the machine has run since the last one, that was a
// stop, and the one before it moves back.
void note_stop() {
    const int64_t now = total_cycles();
    if (now == last_stop_cycles && machine.bus.frame == last_stop_frames) return;
    previous_stop_cycles = last_stop_cycles;
    previous_stop_frames = last_stop_frames;
    last_stop_cycles = now;
    last_stop_frames = machine.bus.frame;
}

}  // namespace

void debug() {
    machine.input.stick1 = 0;
    steps = 0;
    quit = false;
    previous_stop_cycles = 0;
    previous_stop_frames = 0;
    last_stop_cycles = total_cycles();
    last_stop_frames = machine.bus.frame;
    input_pos = input_len = 0;
    char line[LINE_BUFFER];
    for (;;) {
        if (steps > 0) arm_stops(machine.cpu.pc);
        for (; steps > 0 && !pending_signal(); steps--) {
            if (before_instruction(machine.cpu.pc)) break;
            disasm(machine.cpu.pc);
            step();
            after_instruction();
            if (stop_pending()) break;
        }
        steps = 0;
        if (must_end()) break;
        report_stop();
        note_stop();
        // After the guard's own lines on standard output, once per stop.
        report_runaway(machine);
        // Whatever the commands change, the frame the machine is in can no
        // longer be replayed from its input alone.
        rewind_machine_changed();

        std::printf("> ");
        std::fflush(stdout);
        const LineRead got = read_line(line);
        // A signal at the prompt ends the process, as the end of input does.
        if (got == LineRead::End || got == LineRead::Signal) {
            // End of input leaves as "q" does, with the shell prompt on a line of its own.
            std::printf("\n");
            cmd_quit(Args{});
            std::fflush(stdout);
            return;
        }
        if (got == LineRead::TooLong) {
            std::printf("Line too long (at most %d characters)\n", LINE_MAX_CHARS);
            continue;
        }
        char original[LINE_BUFFER];
        std::memcpy(original, line, sizeof original);
        const Args args = split(line, original);
        if (args.count == 0) continue;  // an empty or blank line is no command
        if (const auto handler = find_command(args.tok[0])) handler(args);
        std::fflush(stdout);
        if (quit) return;
        if (must_end()) break;
    }
    // A signal ends the debugger as "q" does; the caller ends the process.
    std::printf("\n");
    cmd_quit(Args{});
    std::fflush(stdout);
}
