#include "fuzz_support.h"

#include <allegro.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu.h"
#include "debug.h"
#include "keyboard.h"
#include "main.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

std::string scratch;
std::vector<std::string> scratch_files;

char* output = nullptr;  // standard output's bytes, kept by open_memstream
size_t output_size = 0;

void remove_scratch() {
    for (const std::string& f : scratch_files) unlink(f.c_str());
    if (!scratch.empty()) rmdir(scratch.c_str());
}

}  // namespace

void fuzz_start_headless() {
    static bool started = false;
    if (started) return;
    started = true;
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "could not start the library headless\n");
        std::abort();
    }
    set_color_depth(8);
    screen = create_bitmap(640, 480);
    if (!screen) {
        std::fprintf(stderr, "could not create the memory screen\n");
        std::abort();
    }
    clear_to_color(screen, 0);
    FILE* memory = open_memstream(&output, &output_size);
    if (!memory) std::abort();
    std::fclose(stdout);
    stdout = memory;
    // "pvideo" writes a byte at a time to standard error, which the fuzzer
    // may have closed: buffered, that is one write per buffer, not per byte.
    std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
}

namespace {

// The printable ASCII bytes and the line end, then every byte past 0x7f.
struct AllowedBytes {
    char ascii[97], with_high[97 + 128];
    AllowedBytes() {
        size_t n = 0;
        ascii[n++] = '\n';
        for (int c = 0x20; c < 0x7f; c++) ascii[n++] = static_cast<char>(c);
        ascii[n] = '\0';
        std::memcpy(with_high, ascii, n);
        for (int c = 0x80; c < 0x100; c++) with_high[n++] = static_cast<char>(c);
        with_high[n] = '\0';
    }
};

}  // namespace

void fuzz_check_output(FuzzText allowed) {
    if (std::fflush(stdout) != 0) std::abort();
    // Past this output's bytes the buffer holds zeros: the stream's own, or
    // those written below over an earlier, longer output. A zero among the
    // bytes stops the span short like any other bad byte. strspn runs
    // uninstrumented: a loop here would pay a coverage callback per byte.
    static const AllowedBytes ALLOWED;
    const char* set = allowed == FuzzText::Ascii ? ALLOWED.ascii : ALLOWED.with_high;
    const size_t good = output_size ? std::strspn(output, set) : 0;
    if (good < output_size) {
        std::fprintf(stderr, "byte 0x%02x at %zu of standard output\n", static_cast<unsigned char>(output[good]), good);
        std::fflush(stderr);
        std::abort();
    }
    std::memset(output, 0, output_size);
    rewind(stdout);  // the next input's output starts at the beginning again
}

const char* fuzz_output(size_t* size) {
    if (std::fflush(stdout) != 0) std::abort();
    *size = output_size;
    return output;
}

void fuzz_check_disasm_line(uint16_t addr, const char* line, int bytes) {
    static const char HEX[] = "0123456789abcdef";
    bool ok = bytes == 1 || bytes == 2;
    for (int i = 0; ok && i < 4; i++) ok = line[i] == HEX[(addr >> (12 - 4 * i)) & 0xF];
    const size_t len = ok ? std::strlen(line) : 0;
    ok = ok && line[4] == ':' && line[5] == ' ' && std::isxdigit(static_cast<unsigned char>(line[6])) &&
         std::isxdigit(static_cast<unsigned char>(line[7])) && (line[8] == ',') == (bytes == 2) && len >= 12 &&
         len < DISASM_LINE_MAX - 1 && std::memchr(line, '\n', len) == line + len - 1;
    if (!ok) {
        std::fprintf(stderr, "bad instruction line for %04x (%d bytes): %s\n", addr, bytes, line);
        std::fflush(stderr);
        std::abort();
    }
}

std::vector<std::string> fuzz_split(const char* text, size_t size, const char* separators, bool keep_empty) {
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 0; i < size; i++) {
        if (text[i] != '\0' && std::strchr(separators, text[i])) {
            if (keep_empty || !piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(text[i]);
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

const std::string& fuzz_scratch_dir() {
    if (scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorvic-fuzz.XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        scratch = buf.data();
        std::atexit(remove_scratch);
    }
    return scratch;
}

std::string fuzz_write_scratch(const char* name, const uint8_t* data, size_t size) {
    const std::string path = fuzz_scratch_dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    bool known = false;
    for (const std::string& s : scratch_files) known = known || s == path;
    if (!known) scratch_files.push_back(path);
    return path;
}

void fuzz_quiet_settings() {
    app_data = default_settings();
    app_data.debug_mode = 1;
    app_data.limit = 0;
    app_data.sound_en = 0;
}

void fuzz_reset_machine() {
    // In debug mode init_display only makes the buffers: no window, no
    // keyboard handler.
    const int32_t debug_mode = app_data.debug_mode;
    app_data.debug_mode = 1;
    // Kept from an earlier input, they are cleared as init_display clears
    // new ones.
    std::memset(machine.vdc.vscreen, 0, FB_SIZE);
    std::memset(machine.vdc.col, 0, FB_SIZE);
    std::memset(machine.vdc.coltab, 0, sizeof machine.vdc.coltab);
    machine.vdc.clip_low = machine.vdc.clip_high = 0;
    machine.vdc.last_line = 0;
    app_data.debug_mode = debug_mode;
    for (int i = 0; i < KEY_MAX; i++) key[i] = 0;
    machine.key_done = 0;
    machine.key_debug = 0;
    init_cpu(machine);
    init_system(machine);
}

// Every scalar of MachineState, by the name of the machine's own variable.
#define STATE_SCALARS(X)                                                                                     \
    X(machine.cpu.acc) X(machine.cpu.cy) X(machine.cpu.ac) X(machine.cpu.f0) X(machine.cpu.f1) X(machine.cpu.bs) X(machine.cpu.psw) X(machine.cpu.sp) X(machine.cpu.reg_pnt) X(machine.cpu.irq_ex) X(machine.cpu.xirq_en) X(machine.cpu.tirq_en) X(machine.cpu.timer)   \
    X(machine.cpu.timer_on) X(machine.cpu.count_on) X(machine.cpu.t_flag) X(machine.cpu.t0) X(machine.cpu.p1) X(machine.cpu.p2) X(machine.bus.state) X(machine.key_done) X(machine.key_debug) X(machine.bus.y_latch)        \
    X(machine.bus.x_latch) X(machine.cpu.pc) X(machine.cpu.lastpc) X(machine.cpu.A11) X(machine.cpu.A11ff) X(machine.cpu.clk) X(machine.bus.master_clk) X(machine.bus.h_clk) X(machine.bus.frame) X(machine.bus.master_count)       \
    X(machine.sound.sound_IRQ) X(machine.vdc.last_line) X(machine.vdc.clip_low) X(machine.vdc.clip_high)

void fuzz_take_state(MachineState& s) {
#define STATE_COPY(name) s.name = ::name;
    STATE_SCALARS(STATE_COPY)
#undef STATE_COPY
    s.image = machine.rom.rom == machine.rom.rom1 ? 1 : machine.rom.rom == machine.rom.rom2 ? 2 : machine.rom.rom == machine.rom.rom3 ? 3 : machine.rom.rom == machine.rom.rom4 ? 4 : 0;
    std::memcpy(s.internal.data(), machine.cpu.intRAM, sizeof machine.cpu.intRAM);
    std::memcpy(s.external.data(), machine.bus.extRAM, sizeof machine.bus.extRAM);
    std::memcpy(s.vdc.data(), machine.vdc.VDCwrite, sizeof machine.vdc.VDCwrite);
    std::memcpy(s.collision_table.data(), machine.vdc.coltab, sizeof machine.vdc.coltab);
    std::memcpy(s.frame_buffer.data(), machine.vdc.vscreen, FB_SIZE);
    std::memcpy(s.collision_buffer.data(), machine.vdc.col, FB_SIZE);
}

namespace {

template <size_t N>
void compare_bytes(const char* what, const char* name, const std::array<uint8_t, N>& a,
                   const std::array<uint8_t, N>& b) {
    if (std::memcmp(a.data(), b.data(), N) == 0) return;
    size_t i = 0;
    while (a[i] == b[i]) i++;
    std::fprintf(stderr, "%s: %s[%zu] is %u, then %u\n", what, name, i, a[i], b[i]);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void fuzz_expect_same_state(const MachineState& a, const MachineState& b, const char* what) {
#define STATE_COMPARE(name)                                                                                   \
    if (a.name != b.name) {                                                                                   \
        std::fprintf(stderr, "%s: " #name " is %ld, then %ld\n", what, static_cast<long>(a.name),             \
                     static_cast<long>(b.name));                                                              \
        std::fflush(stderr);                                                                                  \
        std::abort();                                                                                         \
    }
    STATE_SCALARS(STATE_COMPARE)
    STATE_COMPARE(image)
#undef STATE_COMPARE
    compare_bytes(what, "intRAM", a.internal, b.internal);
    compare_bytes(what, "extRAM", a.external, b.external);
    compare_bytes(what, "VDCwrite", a.vdc, b.vdc);
    compare_bytes(what, "coltab", a.collision_table, b.collision_table);
    compare_bytes(what, "vscreen", a.frame_buffer, b.frame_buffer);
    compare_bytes(what, "col", a.collision_buffer, b.collision_buffer);
}
