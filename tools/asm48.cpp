// asm48: two-pass 8048 assembler. Pass 1 reads every statement, gives each
// its address and size (every 8048 instruction is one or two bytes, decided
// by its operand forms alone) and defines the labels. Pass 2 evaluates the
// operands, checks what the hardware cannot do and writes the bytes.
#include "asm48.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace asm48 {

namespace {

// ---------------------------------------------------------------------------
// Instruction table. Operand forms, joined by commas:
//   a  @a  r (R0-R7)  @r (@R0, @R1)  pp (P4-P7)  #  (immediate byte)
//   addr  (jump target)  and the fixed words psw t cnt tcnt tcnti i bus p1
//   p2 c f0 f1 rb0 rb1 mb0 mb1 clk.
// The register number of r, @r and pp is added to the opcode.

struct Row {
    const char* mnemonic;
    const char* forms;
    uint8_t opcode;
};

constexpr Row ROWS[] = {
    {"add", "a,r", 0x68},     {"add", "a,@r", 0x60},    {"add", "a,#", 0x03},
    {"addc", "a,r", 0x78},    {"addc", "a,@r", 0x70},   {"addc", "a,#", 0x13},
    {"anl", "a,r", 0x58},     {"anl", "a,@r", 0x50},    {"anl", "a,#", 0x53},
    {"anl", "bus,#", 0x98},   {"anl", "p1,#", 0x99},    {"anl", "p2,#", 0x9A},
    {"anld", "pp,a", 0x9C},
    {"call", "addr", 0x14},
    {"clr", "a", 0x27},       {"clr", "c", 0x97},       {"clr", "f0", 0x85},
    {"clr", "f1", 0xA5},
    {"cpl", "a", 0x37},       {"cpl", "c", 0xA7},       {"cpl", "f0", 0x95},
    {"cpl", "f1", 0xB5},
    {"da", "a", 0x57},
    {"dec", "a", 0x07},       {"dec", "r", 0xC8},
    {"dis", "i", 0x15},       {"dis", "tcnti", 0x35},
    {"djnz", "r,addr", 0xE8},
    {"en", "i", 0x05},        {"en", "tcnti", 0x25},
    {"ent0", "clk", 0x75},
    {"in", "a,p1", 0x09},     {"in", "a,p2", 0x0A},
    {"inc", "a", 0x17},       {"inc", "r", 0x18},       {"inc", "@r", 0x10},
    {"ins", "a,bus", 0x08},
    {"jb0", "addr", 0x12},    {"jb1", "addr", 0x32},    {"jb2", "addr", 0x52},
    {"jb3", "addr", 0x72},    {"jb4", "addr", 0x92},    {"jb5", "addr", 0xB2},
    {"jb6", "addr", 0xD2},    {"jb7", "addr", 0xF2},
    {"jc", "addr", 0xF6},     {"jf0", "addr", 0xB6},    {"jf1", "addr", 0x76},
    {"jmp", "addr", 0x04},    {"jmpp", "@a", 0xB3},     {"jnc", "addr", 0xE6},
    {"jni", "addr", 0x86},    {"jnt0", "addr", 0x26},   {"jnt1", "addr", 0x46},
    {"jnz", "addr", 0x96},    {"jt0", "addr", 0x36},    {"jt1", "addr", 0x56},
    {"jtf", "addr", 0x16},    {"jz", "addr", 0xC6},
    {"mov", "a,#", 0x23},     {"mov", "a,psw", 0xC7},   {"mov", "a,r", 0xF8},
    {"mov", "a,@r", 0xF0},    {"mov", "a,t", 0x42},     {"mov", "psw,a", 0xD7},
    {"mov", "r,a", 0xA8},     {"mov", "r,#", 0xB8},     {"mov", "@r,a", 0xA0},
    {"mov", "@r,#", 0xB0},    {"mov", "t,a", 0x62},
    {"movd", "a,pp", 0x0C},   {"movd", "pp,a", 0x3C},
    {"movp", "a,@a", 0xA3},   {"movp3", "a,@a", 0xE3},
    {"movx", "a,@r", 0x80},   {"movx", "@r,a", 0x90},
    {"nop", "", 0x00},
    {"orl", "a,r", 0x48},     {"orl", "a,@r", 0x40},    {"orl", "a,#", 0x43},
    {"orl", "bus,#", 0x88},   {"orl", "p1,#", 0x89},    {"orl", "p2,#", 0x8A},
    {"orld", "pp,a", 0x8C},
    {"outl", "bus,a", 0x02},  {"outl", "p1,a", 0x39},   {"outl", "p2,a", 0x3A},
    {"ret", "", 0x83},        {"retr", "", 0x93},
    {"rl", "a", 0xE7},        {"rlc", "a", 0xF7},       {"rr", "a", 0x77},
    {"rrc", "a", 0x67},
    {"sel", "mb0", 0xE5},     {"sel", "mb1", 0xF5},     {"sel", "rb0", 0xC5},
    {"sel", "rb1", 0xD5},
    {"stop", "tcnt", 0x65},
    {"strt", "cnt", 0x45},    {"strt", "t", 0x55},
    {"swap", "a", 0x47},      {"swap", "", 0x47},  // written either way
    {"xch", "a,r", 0x28},     {"xch", "a,@r", 0x20},
    {"xchd", "a,@r", 0x30},
    {"xrl", "a,r", 0xD8},     {"xrl", "a,@r", 0xD0},    {"xrl", "a,#", 0xD3},
};

// Words that name registers, ports and flags in operands; they cannot be
// symbols, or `mov a,t` would be ambiguous.
constexpr const char* RESERVED[] = {
    "a",  "r0", "r1", "r2", "r3", "r4",  "r5",    "r6", "r7",  "psw", "t",   "cnt", "tcnt", "tcnti",
    "i",  "bus", "p1", "p2", "p4", "p5", "p6",    "p7", "c",   "f0",  "f1",  "rb0", "rb1",  "mb0",
    "mb1", "clk",
};

bool is_mnemonic(const std::string& m) {
    for (const Row& r : ROWS)
        if (m == r.mnemonic) return true;
    return false;
}

bool is_reserved(const std::string& lower) {
    for (const char* w : RESERVED)
        if (lower == w) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Small text helpers.

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) b++;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) e--;
    return s.substr(b, e - b);
}

std::string strip_blanks(const std::string& s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Addresses in messages: at least three hex digits, as the 4 KB space needs.
std::string hex(long long v) {
    if (v < 0) return format("-0x%03llx", static_cast<unsigned long long>(-v));
    return format("0x%03llx", static_cast<unsigned long long>(v));
}

// Ends of a quoted text starting at s[i] (a quote); returns the index just
// past the closing quote, or npos when it is not closed.
size_t skip_quoted(const std::string& s, size_t i) {
    char q = s[i++];
    while (i < s.size()) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            i += 2;
        } else if (s[i] == q) {
            return i + 1;
        } else {
            i++;
        }
    }
    return std::string::npos;
}

// The line without its comment: ';' outside quotes starts it.
std::string strip_comment(const std::string& line) {
    for (size_t i = 0; i < line.size();) {
        if (line[i] == ';') return line.substr(0, i);
        if (line[i] == '"' || line[i] == '\'') {
            size_t e = skip_quoted(line, i);
            if (e == std::string::npos) return line;  // the unclosed quote is reported later
            i = e;
        } else {
            i++;
        }
    }
    return line;
}

// Splits operands at the commas that are outside quotes and parentheses.
std::vector<std::string> split_operands(const std::string& text) {
    std::vector<std::string> out;
    if (trim(text).empty()) return out;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            size_t e = skip_quoted(text, i);
            i = e == std::string::npos ? text.size() : e;
            continue;
        }
        if (c == '(') depth++;
        if (c == ')') depth--;
        if (c == ',' && depth == 0) {
            out.push_back(trim(text.substr(start, i - start)));
            start = i + 1;
        }
        i++;
    }
    out.push_back(trim(text.substr(start)));
    return out;
}

// Decodes one character of a quoted text at s[i] (after the opening quote);
// advances i. False on a bad escape.
bool decode_char(const std::string& s, size_t& i, int& out, std::string& error) {
    if (s[i] != '\\') {
        out = static_cast<unsigned char>(s[i++]);
        return true;
    }
    if (i + 1 >= s.size()) {
        error = "unfinished escape";
        return false;
    }
    char e = s[i + 1];
    i += 2;
    switch (e) {
        case 'n': out = '\n'; return true;
        case 'r': out = '\r'; return true;
        case 't': out = '\t'; return true;
        case '0': out = 0; return true;
        case '\\': out = '\\'; return true;
        case '"': out = '"'; return true;
        case '\'': out = '\''; return true;
        case 'x': {
            int v = 0, n = 0;
            while (n < 2 && i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                char h = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
                v = v * 16 + (h <= '9' ? h - '0' : h - 'a' + 10);
                i++;
                n++;
            }
            if (n == 0) {
                error = "\\x needs hex digits";
                return false;
            }
            out = v;
            return true;
        }
        default:
            error = format("unknown escape '\\%c'", e);
            return false;
    }
}

// A "string" operand of db into bytes.
bool decode_string(const std::string& s, std::vector<uint8_t>& bytes, std::string& error) {
    if (s.size() < 2 || s.front() != '"' || skip_quoted(s, 0) != s.size()) {
        error = "bad string " + s;
        return false;
    }
    size_t i = 1;
    while (i < s.size() - 1) {
        int c;
        if (!decode_char(s, i, c, error)) return false;
        bytes.push_back(static_cast<uint8_t>(c));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Statements and symbols.

enum class Kind { None, Insn, Db, Dw, Ds, Org, Bank, Equ };

struct Stmt {
    int file = 0;          // index into the file names
    int line = 0;          // 1-based line number
    std::string source;    // the line as written, for the listing
    std::string label;     // address label defined here
    Kind kind = Kind::None;
    const Row* row = nullptr;
    int reg = 0;           // register number added to the opcode
    std::string operand;   // expression of the # or addr operand
    std::vector<std::string> args;  // db, dw, ds, org, bank, equ arguments
    uint32_t addr = 0;     // program address
    int bank = 0;          // cartridge bank (banked images)
    int size = 0;          // bytes it occupies
    bool bad = false;      // already reported in pass 1
    std::vector<uint8_t> bytes;  // what pass 2 wrote
};

struct Symbol {
    bool is_equ = false;
    bool known = false;
    bool busy = false;     // being evaluated (a circular equ)
    bool failed = false;   // its error is already reported
    long long value = 0;
    std::string expr;      // equ expression
    uint32_t here = 0;     // `$` of the equ line
    int stmt = 0;          // defining statement
};

struct Value {
    long long v = 0;
    char top = 0;  // outermost operator ('&' marks an explicit mask)
};

struct Error {
    int stmt;
    int seq;
    std::string text;
};

class Assembler {
public:
    Assembler(const Options& o) : opt(o) {}
    Result run(const std::string& source);

private:
    const Options& opt;
    std::vector<std::string> files;
    std::vector<Stmt> stmts;
    std::map<std::string, Symbol> symbols;
    std::vector<Error> errors;
    bool banked = false;

    void error(int stmt, const std::string& text);
    void read_source(const std::string& text, int file, int depth, int from_stmt);
    void parse_line(const std::string& raw, int file, int line, int depth);
    bool classify(Stmt& s, const std::string& mnem, const std::string& text);
    void define_label(int idx, const std::string& name, uint32_t addr);
    void define_equ(int idx, const std::string& name, const std::string& expr, uint32_t here);
    bool evaluate(const std::string& text, uint32_t here, bool strict, int stmt, Value& out);
    bool symbol_value(const std::string& name, bool strict, long long& out, std::string& err);
    void pass1();
    void pass2(std::vector<uint8_t>& image, std::vector<int>& owner);
    void encode(int idx, std::vector<uint8_t>& out);
    bool place(int idx, std::vector<uint8_t>& image, std::vector<int>& owner);
    std::string where(int stmt) const;

    friend class Parser;
};

// Expression parser, C precedence: | ^ & shifts + - * / % unary.
class Parser {
public:
    Parser(Assembler& a, const std::string& t, uint32_t h, bool s) : as(a), text(t), here(h), strict(s) {}
    bool parse(Value& out, std::string& err) {
        if (!expr_or(out)) {
            err = error;
            return false;
        }
        blanks();
        if (pos != text.size()) {
            err = error.empty() ? "unexpected '" + text.substr(pos) + "' in expression" : error;
            return false;
        }
        return true;
    }

private:
    Assembler& as;
    const std::string& text;
    uint32_t here;
    bool strict;
    size_t pos = 0;
    std::string error;

    void blanks() {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) pos++;
    }
    bool peek(const char* op) {
        blanks();
        size_t n = std::char_traits<char>::length(op);
        return text.compare(pos, n, op) == 0;
    }
    bool fail(const std::string& e) {
        if (error.empty()) error = e;
        return false;
    }

    // Arithmetic on 64 bits, wrapping instead of overflowing.
    static long long wrap(unsigned long long v) { return static_cast<long long>(v); }

    bool expr_or(Value& v) {
        if (!expr_xor(v)) return false;
        while (peek("|")) {
            pos++;
            Value r;
            if (!expr_xor(r)) return false;
            v.v |= r.v;
            v.top = '|';
        }
        return true;
    }
    bool expr_xor(Value& v) {
        if (!expr_and(v)) return false;
        while (peek("^")) {
            pos++;
            Value r;
            if (!expr_and(r)) return false;
            v.v ^= r.v;
            v.top = '^';
        }
        return true;
    }
    bool expr_and(Value& v) {
        if (!expr_shift(v)) return false;
        while (peek("&")) {
            pos++;
            Value r;
            if (!expr_shift(r)) return false;
            v.v &= r.v;
            v.top = '&';
        }
        return true;
    }
    bool expr_shift(Value& v) {
        if (!expr_add(v)) return false;
        for (;;) {
            bool left = peek("<<");
            if (!left && !peek(">>")) return true;
            pos += 2;
            Value r;
            if (!expr_add(r)) return false;
            if (r.v < 0 || r.v > 63) return fail(format("shift count %lld is out of range 0..63", r.v));
            if (left) {
                v.v = wrap(static_cast<unsigned long long>(v.v) << r.v);
            } else {
                v.v = v.v < 0 ? ~(~v.v >> r.v) : v.v >> r.v;
            }
            v.top = left ? '<' : '>';
        }
    }
    bool expr_add(Value& v) {
        if (!expr_mul(v)) return false;
        for (;;) {
            blanks();
            if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return true;
            char op = text[pos++];
            Value r;
            if (!expr_mul(r)) return false;
            auto a = static_cast<unsigned long long>(v.v), b = static_cast<unsigned long long>(r.v);
            v.v = wrap(op == '+' ? a + b : a - b);
            v.top = op;
        }
    }
    bool expr_mul(Value& v) {
        if (!expr_unary(v)) return false;
        for (;;) {
            blanks();
            if (pos >= text.size() || (text[pos] != '*' && text[pos] != '/' && text[pos] != '%')) return true;
            char op = text[pos++];
            Value r;
            if (!expr_unary(r)) return false;
            if (op == '*') {
                v.v = wrap(static_cast<unsigned long long>(v.v) * static_cast<unsigned long long>(r.v));
            } else {
                if (r.v == 0) return fail("division by zero");
                if (r.v == -1) {
                    v.v = op == '/' ? wrap(0ULL - static_cast<unsigned long long>(v.v)) : 0;
                } else {
                    v.v = op == '/' ? v.v / r.v : v.v % r.v;
                }
            }
            v.top = op;
        }
    }
    bool expr_unary(Value& v) {
        blanks();
        if (pos < text.size() && (text[pos] == '-' || text[pos] == '~' || text[pos] == '+')) {
            char op = text[pos++];
            if (!expr_unary(v)) return false;
            if (op == '-') v.v = wrap(0ULL - static_cast<unsigned long long>(v.v));
            if (op == '~') v.v = ~v.v;
            v.top = 'u';
            return true;
        }
        return primary(v);
    }
    bool primary(Value& v) {
        blanks();
        if (pos >= text.size()) return fail(text.empty() ? "missing value" : "expression ends early: '" + text + "'");
        char c = text[pos];
        v.top = 0;
        if (c == '(') {
            pos++;
            if (!expr_or(v)) return false;
            blanks();
            if (pos >= text.size() || text[pos] != ')') return fail("missing ')' in '" + text + "'");
            pos++;
            return true;  // the inner operator stays visible: (x & 0x7ff) is a mask too
        }
        if (c == '$') {
            pos++;
            v.v = here;
            return true;
        }
        if (c == '\'') {
            size_t i = pos + 1;
            int ch;
            std::string err;
            if (i >= text.size() || text[i] == '\'') return fail("empty character literal");
            if (!decode_char(text, i, ch, err)) return fail(err);
            if (i >= text.size() || text[i] != '\'') return fail("character literal needs one character and a closing quote");
            pos = i + 1;
            v.v = ch;
            return true;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t b = pos;
            while (pos < text.size() && std::isalnum(static_cast<unsigned char>(text[pos]))) pos++;
            std::string tok = text.substr(b, pos - b);
            long long n;
            if (!parse_number(tok, n)) return fail("bad number '" + tok + "'");
            v.v = n;
            return true;
        }
        if (ident_start(c)) {
            size_t b = pos;
            while (pos < text.size() && ident_char(text[pos])) pos++;
            std::string name = text.substr(b, pos - b);
            std::string err;
            if (!as.symbol_value(name, strict, v.v, err)) return fail(err);
            return true;
        }
        if (c == '"') return fail("a string is not a value here: " + text.substr(pos));
        return fail(format("unexpected '%c' in expression", c));
    }
};

std::string Assembler::where(int stmt) const {
    const Stmt& s = stmts[stmt];
    return format("%s:%d", files[s.file].c_str(), s.line);
}

void Assembler::error(int stmt, const std::string& text) {
    std::string full = where(stmt) + ": " + text;
    stmts[stmt].bad = true;
    for (const Error& e : errors)
        if (e.text == full) return;  // an equ that fails is named once, however often it is used
    errors.push_back({stmt, static_cast<int>(errors.size()), full});
}

bool Assembler::symbol_value(const std::string& name, bool strict, long long& out, std::string& err) {
    auto it = symbols.find(name);
    if (it == symbols.end()) {
        if (is_reserved(lower(name))) {
            err = "'" + name + "' is a register name, not a value";
        } else if (strict) {
            err = "'" + name + "' must be defined before this line";
        } else {
            err = "undefined symbol '" + name + "'";
        }
        return false;
    }
    Symbol& sym = it->second;
    if (sym.known) {
        out = sym.value;
        return true;
    }
    if (!sym.is_equ) {  // a label later in the source, during pass 1
        err = "'" + name + "' must be defined before this line";
        return false;
    }
    if (sym.failed) {
        err = "cannot evaluate '" + name + "'";
        return false;
    }
    if (sym.busy) {
        err = "circular definition of '" + name + "'";
        return false;
    }
    sym.busy = true;
    Value v;
    Parser p(*this, sym.expr, sym.here, strict);
    std::string inner;
    bool ok = p.parse(v, inner);
    sym.busy = false;
    if (!ok) {
        if (strict) {
            // The equ may be fine later on; only this use is too early.
            err = inner.rfind("cannot evaluate", 0) == 0 ? inner : "'" + name + "' cannot be evaluated here: " + inner;
        } else {
            if (inner.rfind("cannot evaluate", 0) != 0) error(sym.stmt, inner);
            sym.failed = true;
            err = "cannot evaluate '" + name + "'";
        }
        return false;
    }
    sym.known = true;
    sym.value = v.v;
    out = v.v;
    return true;
}

bool Assembler::evaluate(const std::string& text, uint32_t here, bool strict, int stmt, Value& out) {
    Parser p(*this, text, here, strict);
    std::string err;
    if (p.parse(out, err)) return true;
    // Only the innermost reason is reported, on the line that needed it.
    if (err.rfind("cannot evaluate", 0) != 0) error(stmt, err);
    return false;
}

void Assembler::define_label(int idx, const std::string& name, uint32_t addr) {
    if (is_reserved(lower(name))) {
        error(idx, "'" + name + "' is a register name and cannot be a label");
        return;
    }
    auto it = symbols.find(name);
    if (it != symbols.end()) {
        error(idx, "duplicate symbol '" + name + "' (first defined at " + where(it->second.stmt) + ")");
        return;
    }
    Symbol s;
    s.known = true;
    s.value = addr;
    s.stmt = idx;
    symbols[name] = s;
}

void Assembler::define_equ(int idx, const std::string& name, const std::string& expr, uint32_t here) {
    if (!ident_start(name.empty() ? ' ' : name[0])) {
        error(idx, "equ needs a name");
        return;
    }
    if (is_reserved(lower(name))) {
        error(idx, "'" + name + "' is a register name and cannot be a symbol");
        return;
    }
    auto it = symbols.find(name);
    if (it != symbols.end()) {
        error(idx, "duplicate symbol '" + name + "' (first defined at " + where(it->second.stmt) + ")");
        return;
    }
    if (trim(expr).empty()) {
        error(idx, "equ needs a value");
        return;
    }
    Symbol s;
    s.is_equ = true;
    s.expr = expr;
    s.here = here;
    s.stmt = idx;
    symbols[name] = s;
}

// Fills in the row and operands of an instruction; false when the mnemonic
// or its operands are not an 8048 instruction.
bool Assembler::classify(Stmt& s, const std::string& mnem, const std::string& text) {
    std::vector<std::string> ops = split_operands(text);
    std::string forms;
    int reg = 0;
    std::string operand;
    for (size_t i = 0; i < ops.size(); i++) {
        std::string o = ops[i];
        std::string k = lower(strip_blanks(o));
        std::string f;
        if (k.empty()) {
            f = "?";
        } else if (k[0] == '#') {
            f = "#";
            operand = trim(o.substr(o.find('#') + 1));
        } else if (k == "@a") {
            f = "@a";
        } else if (k == "@r0" || k == "@r1") {
            f = "@r";
            reg = k[2] - '0';
        } else if (k.size() == 2 && k[0] == 'r' && k[1] >= '0' && k[1] <= '7') {
            f = "r";
            reg = k[1] - '0';
        } else if (k.size() == 2 && k[0] == 'p' && k[1] >= '4' && k[1] <= '7') {
            f = "pp";
            reg = k[1] - '4';
        } else if (is_reserved(k)) {
            f = k;
        } else if (k[0] == '@') {
            f = "?";
        } else {
            f = "addr";
            operand = o;
        }
        if (i) forms += ",";
        forms += f;
    }
    for (const Row& r : ROWS) {
        if (mnem == r.mnemonic && forms == r.forms) {
            s.kind = Kind::Insn;
            s.row = &r;
            s.reg = reg;
            s.operand = operand;
            s.size = (forms.find('#') != std::string::npos || forms.find("addr") != std::string::npos) ? 2 : 1;
            return true;
        }
    }
    return false;
}

void Assembler::parse_line(const std::string& raw, int file, int line, int depth) {
    std::string text = raw;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Stmt s;
    s.file = file;
    s.line = line;
    s.source = text;
    stmts.push_back(s);
    int idx = static_cast<int>(stmts.size()) - 1;

    std::string body = trim(strip_comment(text));
    // Label: an identifier directly followed by ':'.
    // Labels: identifiers directly followed by ':'; all but the last name
    // the same address as separate statements.
    for (;;) {
        size_t i = 0;
        if (body.empty() || !ident_start(body[0])) break;
        while (i < body.size() && ident_char(body[i])) i++;
        if (i >= body.size() || body[i] != ':') break;
        if (!stmts[idx].label.empty()) {
            Stmt extra = stmts[idx];
            stmts.insert(stmts.end() - 1, extra);
            idx = static_cast<int>(stmts.size()) - 1;
        }
        stmts[idx].label = body.substr(0, i);
        body = trim(body.substr(i + 1));
    }
    if (body.empty()) return;

    size_t e = 0;
    while (e < body.size() && !std::isspace(static_cast<unsigned char>(body[e]))) e++;
    std::string word = body.substr(0, e);
    std::string rest = trim(body.substr(e));
    std::string lw = lower(word);

    // NAME equ EXPR
    {
        size_t e2 = 0;
        while (e2 < rest.size() && !std::isspace(static_cast<unsigned char>(rest[e2]))) e2++;
        if (lower(rest.substr(0, e2)) == "equ" && stmts[idx].label.empty()) {
            stmts[idx].kind = Kind::Equ;
            stmts[idx].args = {word, trim(rest.substr(e2))};
            return;
        }
    }
    Stmt& st = stmts[idx];
    if (lw == "equ") {
        st.kind = Kind::Equ;
        if (!st.label.empty()) {  // NAME: equ EXPR
            st.args = {st.label, rest};
            st.label.clear();
        } else {  // equ NAME, EXPR
            std::vector<std::string> a = split_operands(rest);
            if (a.size() != 2) {
                error(idx, "equ needs a name and a value");
                st.kind = Kind::None;
                return;
            }
            st.args = a;
        }
        return;
    }
    if (lw == "org" || lw == "bank" || lw == "db" || lw == "dw" || lw == "ds") {
        st.args = split_operands(rest);
        if (lw == "org") st.kind = Kind::Org;
        if (lw == "bank") st.kind = Kind::Bank;
        if (lw == "db") st.kind = Kind::Db;
        if (lw == "dw") st.kind = Kind::Dw;
        if (lw == "ds") st.kind = Kind::Ds;
        size_t n = st.args.size();
        bool one = st.kind == Kind::Org || st.kind == Kind::Bank;
        if (n == 0 || (one && n != 1) || (st.kind == Kind::Ds && n > 2)) {
            error(idx, one ? lw + " needs one value"
                           : st.kind == Kind::Ds ? "ds needs a count and an optional fill byte"
                                                 : lw + " needs at least one value");
            st.kind = Kind::None;
            return;
        }
        for (const std::string& a : st.args) {
            if (a.empty()) {
                error(idx, "empty value in " + lw);
                st.kind = Kind::None;
                return;
            }
        }
        return;
    }
    if (lw == "include") {
        std::string name = rest;
        if (name.size() < 2 || name.front() != '"' || name.back() != '"') {
            error(idx, "include needs a file name in double quotes");
            return;
        }
        name = name.substr(1, name.size() - 2);
        if (depth >= 16) {
            error(idx, "include nested too deeply");
            return;
        }
        std::vector<std::string> tried;
        const std::string& parent = files[file];
        size_t slash = parent.find_last_of('/');
        std::string dir = slash == std::string::npos ? "" : parent.substr(0, slash + 1);
        if (!name.empty() && name[0] == '/') {
            tried.push_back(name);
        } else {
            tried.push_back(dir + name);
            for (const std::string& d : opt.include_dirs) tried.push_back(d + "/" + name);
        }
        for (const std::string& path : tried) {
            // Only a regular file can be a source: a device or a FIFO would be
            // read for ever or block, and a folder reads as an empty file.
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            std::ifstream in(path, std::ios::binary);
            if (!in) continue;
            std::stringstream ss;
            ss << in.rdbuf();
            files.push_back(path);
            read_source(ss.str(), static_cast<int>(files.size()) - 1, depth + 1, idx);
            return;
        }
        error(idx, "cannot open include file \"" + name + "\"");
        return;
    }
    if (lw[0] == '.') {
        error(idx, "unknown directive '" + word + "'");
        return;
    }
    if (!is_mnemonic(lw)) {
        error(idx, "unknown instruction '" + word + "'");
        return;
    }
    if (!classify(st, lw, rest)) {
        error(idx, rest.empty() ? "'" + lw + "' needs operands" : "'" + lw + "' does not take the operands '" + rest + "'");
    }
}

void Assembler::read_source(const std::string& text, int file, int depth, int /*from_stmt*/) {
    int line = 0;
    size_t b = 0;
    while (b <= text.size()) {
        size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        if (e == text.size() && b == e) break;  // no empty last line after a final newline
        parse_line(text.substr(b, e - b), file, ++line, depth);
        b = e + 1;
    }
}

void Assembler::pass1() {
    for (const Stmt& s : stmts)
        if (s.kind == Kind::Bank) banked = true;
    uint32_t addr = banked ? BANK_START : opt.base;
    int bank = 0;
    bool base_reported = false;
    for (int i = 0; i < static_cast<int>(stmts.size()); i++) {
        Stmt& s = stmts[i];
        if (s.kind == Kind::Org || s.kind == Kind::Bank) {
            Value v;
            if (evaluate(s.args[0], addr, true, i, v)) {
                if (s.kind == Kind::Org) {
                    uint32_t lo = banked ? BANK_START : 0, hi = banked ? BANK_END : PROGRAM_END;
                    if (v.v < lo || v.v > hi) {
                        error(i, "org " + hex(v.v) + " is outside " + (banked ? "a bank " : "program memory ") + hex(lo) +
                                     "-" + hex(hi - 1));
                    } else {
                        addr = static_cast<uint32_t>(v.v);
                    }
                } else if (v.v < 0 || v.v > 3) {
                    error(i, format("bank %lld does not exist (0..3)", v.v));
                } else {
                    if (opt.base != BANK_START && !base_reported) {
                        error(i, "banks need the base address 0x400, not " + hex(opt.base));
                        base_reported = true;
                    }
                    bank = static_cast<int>(v.v);
                    addr = BANK_START;
                }
            }
        }
        s.addr = addr;
        s.bank = bank;
        if (!s.label.empty()) define_label(i, s.label, addr);
        switch (s.kind) {
            case Kind::Db:
                s.size = 0;
                for (const std::string& a : s.args) {
                    if (a[0] == '"') {
                        std::vector<uint8_t> b;
                        std::string err;
                        if (!decode_string(a, b, err)) {
                            error(i, err);
                        }
                        s.size += static_cast<int>(b.size());
                    } else {
                        s.size += 1;
                    }
                }
                break;
            case Kind::Dw:
                s.size = 2 * static_cast<int>(s.args.size());
                break;
            case Kind::Ds: {
                Value v;
                if (evaluate(s.args[0], addr, true, i, v)) {
                    if (v.v < 0 || v.v > static_cast<long long>(PROGRAM_END)) {
                        error(i, format("ds count %lld is out of range", v.v));
                    } else {
                        s.size = static_cast<int>(v.v);
                    }
                }
                break;
            }
            case Kind::Equ:
                define_equ(i, s.args[0], s.args[1], addr);
                break;
            default:
                break;
        }
        if (s.size > 0 && !s.bad) {
            uint32_t end = addr + static_cast<uint32_t>(s.size);
            if (banked) {
                if (end > BANK_END) error(i, format("bank %d is full: ", bank) + hex(addr) + "-" + hex(end - 1) + " runs past 0xbff");
            } else if (addr < opt.base) {
                error(i, "address " + hex(addr) + " is below the base address " + hex(opt.base));
            } else if (end > PROGRAM_END) {
                error(i, "address " + hex(end - 1) + " is past the end of program memory (0xfff)");
            } else if (opt.size > 0 && end - opt.base > static_cast<uint32_t>(opt.size)) {
                error(i, "address " + hex(end - 1) + format(" is past the end of the %d-byte image (", opt.size) +
                             hex(opt.base + opt.size - 1) + ")");
            }
        }
        addr += static_cast<uint32_t>(s.size);
    }
    // Every equ now gets its value, or its error.
    for (auto& kv : symbols) {
        if (!kv.second.is_equ || kv.second.known) continue;
        long long v;
        std::string err;
        if (!symbol_value(kv.first, false, v, err) && !err.empty() && err.rfind("cannot evaluate", 0) != 0)
            error(kv.second.stmt, err);
    }
}

void Assembler::encode(int idx, std::vector<uint8_t>& out) {
    Stmt& s = stmts[idx];
    auto byte_value = [&](const std::string& text, uint8_t& b) {
        Value v;
        if (!evaluate(text, s.addr, false, idx, v)) return false;
        if (v.v < -128 || v.v > 255) {
            error(idx, format("value %lld does not fit a byte (-128..255)", v.v));
            return false;
        }
        b = static_cast<uint8_t>(v.v & 0xFF);
        return true;
    };
    switch (s.kind) {
        case Kind::Insn: {
            const std::string forms = s.row->forms;
            uint8_t op = static_cast<uint8_t>(s.row->opcode + s.reg);
            if (s.size == 1) {
                out.push_back(op);
                return;
            }
            if (forms.find('#') != std::string::npos) {
                uint8_t b;
                if (!byte_value(s.operand, b)) return;
                out.push_back(op);
                out.push_back(b);
                return;
            }
            Value v;
            if (!evaluate(s.operand, s.addr, false, idx, v)) return;
            std::string m = s.row->mnemonic;
            if (m == "jmp" || m == "call") {
                // JMP and CALL carry 11 bits; bit 11 comes from the memory-bank
                // flip-flop, so a target in the other 2 KB bank would be missed
                // unless the program says it means the 11 bits alone.
                bool masked = v.top == '&' && v.v >= 0 && v.v <= 0x7FF;
                const char* what = m == "jmp" ? "jump" : "call";
                if (!masked) {
                    if (v.v < 0 || v.v >= PROGRAM_END) {
                        error(idx, std::string(what) + " target " + hex(v.v) + " is outside program memory 0x000-0xfff");
                        return;
                    }
                    uint32_t bank = s.addr & 0x800;
                    if ((static_cast<uint32_t>(v.v) & 0x800) != bank) {
                        error(idx, std::string(what) + " target " + hex(v.v) + " is outside the memory bank " + hex(bank) +
                                       "-" + hex(bank + 0x7FF) + " of the instruction (mask it with & 0x7ff to cross)");
                        return;
                    }
                }
                out.push_back(static_cast<uint8_t>(op | (((v.v >> 8) & 7) << 5)));
                out.push_back(static_cast<uint8_t>(v.v & 0xFF));
                return;
            }
            // Conditional jumps replace the low byte of the address after the
            // instruction: the target must share that address's page.
            bool masked = v.top == '&' && v.v >= 0 && v.v <= 0xFF;
            uint32_t page = (s.addr + 2) & 0xF00;
            if (!masked && (v.v < 0 || (static_cast<uint32_t>(v.v) & ~0xFFu) != page)) {
                error(idx, "jump target " + hex(v.v) + " is outside the page " + hex(page) + "-" + hex(page + 0xFF) +
                               " of the next address");
                return;
            }
            out.push_back(op);
            out.push_back(static_cast<uint8_t>(v.v & 0xFF));
            return;
        }
        case Kind::Db:
            for (const std::string& a : s.args) {
                if (a[0] == '"') {
                    std::string err;
                    decode_string(a, out, err);  // checked in pass 1
                } else {
                    uint8_t b;
                    if (!byte_value(a, b)) return;
                    out.push_back(b);
                }
            }
            return;
        case Kind::Dw:
            for (const std::string& a : s.args) {
                Value v;
                if (!evaluate(a, s.addr, false, idx, v)) return;
                if (v.v < -32768 || v.v > 65535) {
                    error(idx, format("value %lld does not fit a word (-32768..65535)", v.v));
                    return;
                }
                out.push_back(static_cast<uint8_t>(v.v & 0xFF));
                out.push_back(static_cast<uint8_t>((v.v >> 8) & 0xFF));
            }
            return;
        case Kind::Ds: {
            uint8_t fill = opt.fill;
            if (s.args.size() == 2 && !byte_value(s.args[1], fill)) return;
            out.assign(static_cast<size_t>(s.size), fill);
            return;
        }
        default:
            return;
    }
}

bool Assembler::place(int idx, std::vector<uint8_t>& image, std::vector<int>& owner) {
    Stmt& s = stmts[idx];
    for (size_t k = 0; k < s.bytes.size(); k++) {
        uint32_t a = s.addr + static_cast<uint32_t>(k);
        size_t off = banked ? static_cast<size_t>(s.bank) * BANK_SIZE + (a - BANK_START) : a - opt.base;
        if (owner[off]) {
            error(idx, "address " + hex(a) + (banked ? format(" of bank %d", s.bank) : std::string()) +
                           " is already used by " + where(owner[off] - 1));
            return false;
        }
    }
    for (size_t k = 0; k < s.bytes.size(); k++) {
        uint32_t a = s.addr + static_cast<uint32_t>(k);
        size_t off = banked ? static_cast<size_t>(s.bank) * BANK_SIZE + (a - BANK_START) : a - opt.base;
        owner[off] = idx + 1;
        image[off] = s.bytes[k];
    }
    return true;
}

void Assembler::pass2(std::vector<uint8_t>& image, std::vector<int>& owner) {
    for (int i = 0; i < static_cast<int>(stmts.size()); i++) {
        if (stmts[i].bad || stmts[i].size == 0) continue;
        std::vector<uint8_t> out;
        encode(i, out);
        if (stmts[i].bad) continue;
        stmts[i].bytes = out;
        place(i, image, owner);
    }
}

Result Assembler::run(const std::string& source) {
    Result r;
    if (opt.size != 0 && opt.size != 1024 && opt.size != 2048 && opt.size != 4096 && opt.size != 8192) {
        r.errors.push_back(opt.file_name + format(": size %d is not 1024, 2048, 4096 or 8192", opt.size));
        return r;
    }
    if (opt.base >= PROGRAM_END) {
        r.errors.push_back(opt.file_name + ": base address " + hex(opt.base) + " is outside program memory 0x000-0xfff");
        return r;
    }
    files.push_back(opt.file_name);
    read_source(source, 0, 0, -1);
    pass1();
    size_t cap = banked ? 4 * BANK_SIZE : PROGRAM_END;
    std::vector<uint8_t> image(cap, opt.fill);
    std::vector<int> owner(cap, 0);
    pass2(image, owner);

    size_t length = 0;
    if (banked) {
        int top = 0;
        for (const Stmt& s : stmts)
            if (s.kind == Kind::Bank) top = std::max(top, s.bank);
        r.banks = top == 0 ? 1 : top == 1 ? 2 : 4;  // a cartridge has 1, 2 or 4 banks
        length = static_cast<size_t>(r.banks) * BANK_SIZE;
        if (opt.size != 0 && static_cast<size_t>(opt.size) != length && errors.empty()) {
            r.errors.push_back(opt.file_name + format(": size %d does not match the %d banks of the program (%zu bytes)",
                                                      opt.size, r.banks, length));
        }
    } else if (opt.size != 0) {
        length = static_cast<size_t>(opt.size);
    } else {
        for (size_t k = 0; k < cap; k++)
            if (owner[k]) length = k + 1;
    }

    std::stable_sort(errors.begin(), errors.end(),
                     [](const Error& a, const Error& b) { return a.stmt != b.stmt ? a.stmt < b.stmt : a.seq < b.seq; });
    for (const Error& e : errors) r.errors.push_back(e.text);

    if (opt.listing) {
        std::string& L = r.listing;
        for (const Stmt& s : stmts) {
            std::string addr = banked ? format("%d:%04x", s.bank, s.addr) : format("%04x", s.addr);
            size_t k = 0;
            do {
                std::string bytes;
                for (size_t n = 0; n < 4 && k < s.bytes.size(); n++, k++) bytes += format("%02x ", s.bytes[k]);
                bool first = k <= 4;
                L += format("%-7s %-12s %s\n", (s.bytes.empty() && s.kind != Kind::Org && s.label.empty()) ? "" : addr.c_str(),
                            bytes.c_str(), first ? s.source.c_str() : "");
                if (!s.bytes.empty() && k < s.bytes.size())
                    addr = banked ? format("%d:%04x", s.bank, s.addr + static_cast<uint32_t>(k))
                                  : format("%04x", s.addr + static_cast<uint32_t>(k));
            } while (k < s.bytes.size());
        }
    }

    if (!r.errors.empty()) return r;
    image.resize(length);
    r.bytes = std::move(image);
    r.ok = true;
    return r;
}

}  // namespace

bool parse_number(const std::string& text, long long& value) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    std::string t = lower(text);
    int radix = 10;
    std::string digits = t;
    auto all = [](const std::string& s, const char* set) {
        return !s.empty() && s.find_first_not_of(set) == std::string::npos;
    };
    if (t.size() > 2 && t[0] == '0' && t[1] == 'x') {
        radix = 16;
        digits = t.substr(2);
    } else if (t.back() == 'h') {
        radix = 16;
        digits = t.substr(0, t.size() - 1);
    } else if (t.size() > 2 && t[0] == '0' && t[1] == 'b' && all(t.substr(2), "01")) {
        radix = 2;
        digits = t.substr(2);
    } else if (t.size() > 1 && t.back() == 'b' && all(t.substr(0, t.size() - 1), "01")) {
        radix = 2;
        digits = t.substr(0, t.size() - 1);
    }
    const char* set = radix == 16 ? "0123456789abcdef" : radix == 2 ? "01" : "0123456789";
    if (!all(digits, set)) return false;
    unsigned long long v = 0;
    for (char c : digits) {
        v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
        if (v > 0xFFFFFFFFULL) return false;  // far beyond anything the 8048 can use
    }
    value = static_cast<long long>(v);
    return true;
}

Result assemble(const std::string& source, const Options& options) {
    Assembler a(options);
    return a.run(source);
}

}  // namespace asm48
