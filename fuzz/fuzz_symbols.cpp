// A symbol file and a debugger script from the input: the file read as -sym
// reads it, its labels checked against the file's lines, then the script
// run by the debugger with those labels (breakpoints, runs, disassembly and
// dumps by name), on the machine of fuzz_debugger, every command bounded.
//
// Input layout:
//   byte 0, 1  symbol file length, low byte first (cut to what is left)
//   then the symbol file, then the debugger script.
//
// What is checked:
//   - read: every line whose first two words are a hex address (0x or not,
//     at most ffff) and a name, and nothing more, names that address, and
//     the label shown at that address names it back; every label lookup by
//     name and by address agrees both ways;
//   - refused: one "Bad symbol file FILE, line N: " (or "Could not read")
//     message, N a line of the file, and no label left;
//   - the printed text holds no control byte but the line end: a name's or a
//     word's bytes never reach the terminal raw (bytes past 0x7f may, as
//     part of a name).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "fuzz_debug_run.h"
#include "fuzz_support.h"
#include "symbols.h"

namespace {

constexpr size_t HEADER = 2;

[[noreturn]] void fault(const std::string& why) {
    std::fprintf(stderr, "symbols: %s\n", why.c_str());
    std::fflush(stderr);
    std::abort();
}

// Words between white space, as the README writes the format.
std::vector<std::string> words_of(const std::string& line) {
    return fuzz_split(line.data(), line.size(), " \t\n\v\f\r", false);
}

// A hex address as the README writes it: digits only, 0x or not, at most ffff.
bool address_of(const std::string& w, uint16_t& addr) {
    const size_t skip = (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) ? 2 : 0;
    if (w.size() == skip) return false;
    unsigned long v = 0;
    for (size_t i = skip; i < w.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(w[i]);
        if (!std::isxdigit(c)) return false;
        v = v * 16 + static_cast<unsigned long>(std::isdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        if (v > 0xFFFF) return false;
    }
    addr = static_cast<uint16_t>(v);
    return true;
}

void check_labels(const uint8_t* file, size_t size, bool loaded, const std::string& printed) {
    const std::vector<std::string> lines = fuzz_split(reinterpret_cast<const char*>(file), size, "\n", true);
    if (!loaded) {
        if (symbols_loaded()) fault("a refused file left labels");
        int line = 0;
        if (std::sscanf(printed.c_str(), "Bad symbol file %*s line %d: ", &line) == 1) {
            if (line < 1 || static_cast<size_t>(line) > lines.size())
                fault("the message names line " + std::to_string(line) + " of " + std::to_string(lines.size()));
        } else if (printed.rfind("Could not read", 0) != 0) {
            fault("a refused file with no message: " + printed);
        }
        return;
    }
    std::unordered_set<std::string> names;
    bool any = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::vector<std::string> w = words_of(lines[i]);
        if (w.size() != 2 && w.size() != 3) continue;
        // "[B:]ADDRESS NAME [code|const]": the bank of a banked label, then
        // the address; the kind says where the name is shown.
        std::string address = w[0];
        int bank = NO_BANK;
        if (address.size() > 2 && address[1] == ':' && address[0] >= '0' && address[0] <= '3') {
            bank = address[0] - '0';
            address.erase(0, 2);
        }
        uint16_t addr;
        if (!address_of(address, addr)) continue;
        SymbolKind kind = SymbolKind::Any;
        if (w.size() == 3) {
            if (w[2] == "code") {
                kind = SymbolKind::Code;
            } else if (w[2] == "const") {
                kind = SymbolKind::Const;
            } else {
                continue;
            }
        }
        if (kind == SymbolKind::Const && bank != NO_BANK) continue;
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        if (!names.insert(w[1]).second) fault(where + "'" + w[1] + "' defined twice, and the file was read");
        any = true;
        SymbolInfo found{};
        if (!find_symbol(w[1].c_str(), found)) fault(where + "'" + w[1] + "' is not a label");
        if (found.addr != addr) fault(where + "'" + w[1] + "' names " + std::to_string(found.addr));
        if (found.bank != bank || found.kind != kind) fault(where + "'" + w[1] + "' has another bank or kind");
        // The name shown at its address (of its bank, as code, or as data)
        // is one that names that address back.
        const char* shown = kind == SymbolKind::Const ? data_name_at(addr) : code_label_at(addr, bank == NO_BANK ? 0 : bank);
        uint16_t back = 0;
        if (!shown || !symbol_value(shown, back) || back != addr)
            fault(where + "the label shown at its address does not name it back");
    }
    if (any != symbols_loaded()) fault("the labels read do not match the file");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_start_headless();
    fuzz_load_fixed_images();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HEADER) return -1;
    size_t file_size = data[0] | (data[1] << 8);
    if (file_size > size - HEADER) file_size = size - HEADER;
    const uint8_t* file = data + HEADER;
    const uint8_t* script = file + file_size;
    const size_t script_size = size - HEADER - file_size;

    const std::string sym = fuzz_write_scratch("labels.sym", file, file_size);
    size_t mark;
    fuzz_output(&mark);
    const bool loaded = load_symbols(sym.c_str());
    size_t printed_size;
    const char* printed = fuzz_output(&printed_size);
    check_labels(file, file_size, loaded, std::string(printed + mark, printed_size - mark));

    fuzz_debug_script(fuzz_write_scratch("script.txt", script, script_size));
    fuzz_check_output(FuzzText::NoControlBytes);
    clear_symbols();
    std::fflush(stderr);
    return 0;
}
