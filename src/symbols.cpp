// Program labels for the debugger: the symbol file reader and the lookups
// both ways, by address for the disassembly and by name for the commands.
#include "symbols.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "in_file.h"

namespace {

constexpr uint32_t ADDRESS_LIMIT = 0xFFFF;             // the program counter's range
constexpr size_t SYMBOL_FILE_LIMIT = size_t{16} << 20;  // a label for every address takes under 2 MB

struct Symbol {
    uint16_t addr;
    std::string name;
};

std::vector<Symbol> table;  // sorted by address; equal addresses keep file order

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Any byte below 0x20 or 0x7f: a terminal would act on it.
bool is_control(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// A token as a message shows it: each control byte as \xNN, so that what
// the file holds is seen and none reaches the terminal raw.
std::string shown(const std::string& tok) {
    std::string out;
    for (char c : tok) {
        if (!is_control(c)) {
            out.push_back(c);
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
        out += hex;
    }
    return out;
}

// A whole token of hex digits, with or without 0x, up to 0xFFFF.
bool parse_address(const std::string& tok, uint16_t& out) {
    size_t i = (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) ? 2 : 0;
    if (i == tok.size()) return false;
    uint32_t v = 0;
    for (; i < tok.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(tok[i]);
        if (!std::isxdigit(c)) return false;
        v = v * 16 + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        if (v > ADDRESS_LIMIT) return false;
    }
    out = static_cast<uint16_t>(v);
    return true;
}

std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) i++;
        const size_t start = i;
        while (i < line.size() && !is_space(line[i])) i++;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// What is wrong with one line, or empty when it is a symbol (stored in sym)
// or a line to skip (sym.name left empty).
std::string read_line(const std::string& line, Symbol& sym) {
    sym.name.clear();
    const std::vector<std::string> t = tokens(line);
    if (t.empty() || t[0][0] == ';' || t[0][0] == '#') return {};
    if (!parse_address(t[0], sym.addr)) {
        if (t.size() == 1) return "'" + shown(t[0]) + "' has no address before it";
        return "'" + shown(t[0]) + "' is not an address (hex, at most ffff)";
    }
    if (t.size() == 1) return "address " + t[0] + " has no name after it";
    if (t.size() > 2) return "more than an address and a name";
    if (std::any_of(t[1].begin(), t[1].end(), is_control))
        return "the name '" + shown(t[1]) + "' holds a control byte";
    sym.name = t[1];
    return {};
}

}  // namespace

bool load_symbols(const char* path) {
    table.clear();
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_regular(path, SYMBOL_FILE_LIMIT, bytes, why)) {
        std::printf("Could not read the symbol file %s: %s\n", path, why.c_str());
        return false;
    }
    const std::string all(bytes.begin(), bytes.end());
    std::vector<Symbol> loaded;
    std::unordered_set<std::string> names;
    int number = 0;
    std::string problem;
    for (size_t at = 0; problem.empty() && at < all.size();) {
        const size_t end = std::min(all.find('\n', at), all.size());
        const std::string line = all.substr(at, end - at);
        at = end + 1;
        number++;
        Symbol sym;
        problem = read_line(line, sym);
        if (!problem.empty() || sym.name.empty()) continue;
        if (!names.insert(sym.name).second) problem = "'" + sym.name + "' is defined twice";
        loaded.push_back(std::move(sym));
    }
    if (!problem.empty()) {
        std::printf("Bad symbol file %s, line %d: %s\n", path, number, problem.c_str());
        return false;
    }
    std::stable_sort(loaded.begin(), loaded.end(), [](const Symbol& a, const Symbol& b) { return a.addr < b.addr; });
    table = std::move(loaded);
    return true;
}

void clear_symbols() { table.clear(); }

bool symbols_loaded() { return !table.empty(); }

const char* symbol_at(uint16_t addr) {
    const auto it = std::lower_bound(table.begin(), table.end(), addr,
                                     [](const Symbol& s, uint16_t a) { return s.addr < a; });
    return (it != table.end() && it->addr == addr) ? it->name.c_str() : nullptr;
}

bool symbol_value(const char* name, uint16_t& addr) {
    if (!name) return false;
    for (const Symbol& s : table) {
        if (s.name == name) {
            addr = s.addr;
            return true;
        }
    }
    return false;
}
