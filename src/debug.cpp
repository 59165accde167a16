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
#include "cpu.h"
#include "headless.h"
#include "main.h"
#include "process.h"
#include "resume.h"
#include "symbols.h"
#include "table.h"
#include "display.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

constexpr int LINE_BUFFER = 80;                // command line buffer, bytes
constexpr int LINE_MAX_CHARS = LINE_BUFFER - 1;
constexpr int MAX_TOKENS = 3;                  // the word and at most two arguments
constexpr int DI_LINES = 20;                   // instruction lines shown by "di"
constexpr int DUMP_ROW = 16;                   // values per dump row
constexpr int KEY_POLL_INSTRUCTIONS = 64;      // instructions between terminal polls
constexpr auto DISPLAY_SCRIPT_WAIT = std::chrono::seconds(2);
constexpr int DISPLAY_POLL_MS = 10;

int32_t steps;  // instructions still to run for "go"
bool quit;      // set by "q"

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
// Anything past the arguments a command uses is ignored. A command whose
// argument is missing or holds no number says what it needs and changes
// nothing.
struct Args {
    const char* tok[MAX_TOKENS];
    int count;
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

Args split(char* line) {
    Args a{};
    char* p = line;
    while (a.count < MAX_TOKENS) {
        while (*p == ' ') p++;
        if (!*p) break;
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

// The instruction at pc with the registers, then that instruction executed:
// the end of "run", "runvb" and "runnvb", and the whole of "s".
void show_and_step() {
    disasm(machine.cpu.pc);
    show_reg();
    exec(machine);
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
    if (break_before(machine.cpu.pc)) return false;
    exec(machine);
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
            if (break_before(machine.cpu.pc)) break;
            std::printf("%x", machine.cpu.pc);
            exec(machine);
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

// The address of a breakpoint or watchpoint, with its label when it has one.
void print_addr(uint16_t a, const char* form) {
    std::printf(form, a);
    if (const char* name = symbol_at(a)) std::printf(" (%s)", name);
}

bool is_all(const Args& a) { return a.count > 1 && std::strcmp(a.tok[1], "all") == 0; }

void cmd_break(const Args& a) {
    int32_t v;
    if (!read_addr(a, 1, v, "b needs an address (hex or label)", true)) return;
    if (v < 0 || v > 0xFFFF) {
        std::printf("b needs an address from 0 to ffff\n");
        return;
    }
    const uint16_t at = static_cast<uint16_t>(v);
    switch (add_breakpoint(at)) {
        case SetResult::Added: std::printf("Breakpoint set at "); break;
        case SetResult::AlreadySet: std::printf("Breakpoint already at "); break;
        case SetResult::Full: std::printf("No room for more than %d breakpoints\n", MAX_BREAKPOINTS); return;
    }
    print_addr(at, "%04x");
    std::printf("\n");
}

void cmd_break_list(const Args&) {
    if (breakpoint_count() == 0) std::printf("No breakpoints\n");
    for (int i = 0; i < breakpoint_count(); i++) {
        print_addr(breakpoint(i), "%04x");
        std::printf("\n");
    }
}

void cmd_break_delete(const Args& a) {
    if (is_all(a)) {
        std::printf("%d breakpoint%s deleted\n", breakpoint_count(), breakpoint_count() == 1 ? "" : "s");
        delete_all_breakpoints();
        return;
    }
    int32_t v;
    if (!read_addr(a, 1, v, "bd needs an address (hex or label) or all", true)) return;
    const uint16_t at = static_cast<uint16_t>(v);
    if (v < 0 || v > 0xFFFF || !delete_breakpoint(at)) {
        std::printf("No breakpoint at %04x\n", static_cast<unsigned>(v));
        return;
    }
    std::printf("Breakpoint at ");
    print_addr(at, "%04x");
    std::printf(" deleted\n");
}

void cmd_watch(const Args& a) {
    int32_t v;
    if (!read_addr(a, 1, v, "w needs a bus address (hex or label)", true)) return;
    if (v < 0 || v > 0xFF) {
        std::printf("w needs a bus address from 00 to ff\n");
        return;
    }
    const uint8_t at = static_cast<uint8_t>(v);
    switch (add_watchpoint(at)) {
        case SetResult::Added: std::printf("Watchpoint set on "); break;
        case SetResult::AlreadySet: std::printf("Watchpoint already on "); break;
        case SetResult::Full: std::printf("No room for more than %d watchpoints\n", MAX_WATCHPOINTS); return;
    }
    print_addr(at, "%02x");
    std::printf("\n");
}

void cmd_watch_list(const Args&) {
    if (watchpoint_count() == 0) std::printf("No watchpoints\n");
    for (int i = 0; i < watchpoint_count(); i++) {
        print_addr(watchpoint(i), "%02x");
        std::printf("\n");
    }
}

void cmd_watch_delete(const Args& a) {
    if (is_all(a)) {
        std::printf("%d watchpoint%s deleted\n", watchpoint_count(), watchpoint_count() == 1 ? "" : "s");
        delete_all_watchpoints();
        return;
    }
    int32_t v;
    if (!read_addr(a, 1, v, "wd needs a bus address (hex or label) or all", true)) return;
    if (v < 0 || v > 0xFF || !delete_watchpoint(static_cast<uint8_t>(v))) {
        std::printf("No watchpoint on %02x\n", static_cast<unsigned>(v));
        return;
    }
    std::printf("Watchpoint on ");
    print_addr(static_cast<uint8_t>(v), "%02x");
    std::printf(" deleted\n");
}

void cmd_continue(const Args&) { resume_run(); }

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

void debug() {
    machine.input.stick1 = 0;
    steps = 0;
    quit = false;
    input_pos = input_len = 0;
    char line[LINE_BUFFER];
    for (;;) {
        if (steps > 0) arm_stops(machine.cpu.pc);
        for (; steps > 0 && !pending_signal(); steps--) {
            if (break_before(machine.cpu.pc)) break;
            disasm(machine.cpu.pc);
            exec(machine);
            if (stop_pending()) break;
        }
        steps = 0;
        if (must_end()) break;
        report_stop();
        // After the guard's own lines on standard output, once per stop.
        report_runaway(machine);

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
        const Args args = split(line);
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
