/*
 * Gives a fuzz target its surroundings and its checks: a windowless library, standard output held
 * in memory, a scratch folder, and a machine that can be reset, captured and compared.
 * fuzz_start_headless() must come first, because the output functions flush and read the memory
 * stream it puts in place of stdout. For a fresh machine, settings come before
 * fuzz_reset_machine(), which copies the stick modes out of app_data. The output buffer and the
 * scratch paths are shared by the whole process and carry over from one input to the next. A
 * failed check ends in abort().
 */
#include "fuzz_support.h"

#include <allegro.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug.h"
#include "host.h"
#include "main.h"
#include "state.h"

namespace {

// Empty until fuzz_scratch_dir() has made the folder, which is also how that function knows to
// make it only once.
std::string scratch;
std::vector<std::string> scratch_files;

// The stream may move the buffer as it grows and brings both variables up to date on a flush, so
// flush stdout before reading either.
char* output = nullptr;  // standard output's bytes, kept by open_memstream
size_t output_size = 0;

// The files go first, since rmdir removes only an empty folder.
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
    // create_bitmap takes the current colour depth, so the depth is set before this.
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
    // 97 is the line end, the 95 characters 0x20 to 0x7e and the terminator. The longer set puts
    // 128 high bytes in front of its own terminator.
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
    // strspn gives the index of the first byte outside the set, so any result below output_size
    // points at the offending byte.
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
    // Nothing is rewound here: a second call returns the earlier bytes too, so a caller wanting
    // only new text remembers the size from before.
    if (std::fflush(stdout) != 0) std::abort();
    *size = output_size;
    return output;
}

void fuzz_check_disasm_line(uint16_t addr, const char* line, int bytes) {
    static const char HEX[] = "0123456789abcdef";
    bool ok = bytes == 1 || bytes == 2;
    // Takes the address from its top digit down: for 0x04a2 the shifts 12, 8, 4 and 0 give 0, 4,
    // a, 2. A line that ends early fails on its terminator, before anything past it is read.
    for (int i = 0; ok && i < 4; i++) ok = line[i] == HEX[(addr >> (12 - 4 * i)) & 0xF];
    const size_t len = ok ? std::strlen(line) : 0;
    // The comma at index 8 must be there exactly when there are two bytes, as in "04a2: 12,34".
    // The first line end must also be the last character, which rules out a second one.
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
        // strchr would also match the separators' own terminator, so a zero byte is tested first
        // and stays in its piece.
        if (text[i] != '\0' && std::strchr(separators, text[i])) {
            if (keep_empty || !piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(text[i]);
        }
    }
    // With keep_empty, "a\n\nb\n" split at line ends gives "a", "" and "b"; text after the last
    // separator counts only if there is some.
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

const std::string& fuzz_scratch_dir() {
    if (scratch.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorvic-fuzz.XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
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
    // A name written again for each input replaces its file and is listed once, so the list grows
    // only with new names.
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
    for (int i = 0; i < KEY_MAX; i++) key[i] = 0;
    machine.key_done = 0;
    machine.key_debug = 0;
    machine.run_end = RunEnd::Host;
    machine.runaway_note = RunawayNote{};
    machine.host = window_host();
    machine.input = Input{};
    machine.input.stick1_mode = app_data.stick1_mode;
    machine.input.stick2_mode = app_data.stick2_mode;
    power_on(machine);
}

void fuzz_take_state(MachineState& s) {
    s.fields.resize(state_size(machine));
    // The flags below are copied separately because the comparison reports them by name, apart
    // from the state's bytes.
    if (save_state(machine, s.fields.data(), s.fields.size()) != s.fields.size()) std::abort();
    s.key_done = machine.key_done;
    s.key_debug = machine.key_debug;
}

void fuzz_expect_same_state(const MachineState& a, const MachineState& b, const char* what) {
    const auto fail = [&](const char* name, unsigned x, unsigned y) {
        std::fprintf(stderr, "%s: %s is %u, then %u\n", what, name, x, y);
        std::fflush(stderr);
        std::abort();
    };
    if (a.key_done != b.key_done) fail("key_done", a.key_done, b.key_done);
    if (a.key_debug != b.key_debug) fail("key_debug", a.key_debug, b.key_debug);
    // Equal sizes are settled before memcmp, which reads a's length from both.
    if (a.fields.size() != b.fields.size()) fail("the state's size", unsigned(a.fields.size()), unsigned(b.fields.size()));
    if (std::memcmp(a.fields.data(), b.fields.data(), a.fields.size()) == 0) return;
    // This stops inside the vectors, because memcmp has just found a difference.
    size_t i = 0;
    while (a.fields[i] == b.fields[i]) i++;
    char name[64];
    state_field_at(machine, i, name, sizeof name);
    std::fprintf(stderr, "%s: %s differs (byte %zu of the state is %u, then %u)\n", what, name, i, a.fields[i],
                 b.fields[i]);
    std::fflush(stderr);
    std::abort();
}
