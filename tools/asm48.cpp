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
#include <set>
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
    // Lower case, because parse_line lowers the word before it is looked up here.
    const char* mnemonic;
    // Must be spelled exactly as classify joins the forms it recognises, without blanks. An empty
    // text means an instruction written without operands.
    const char* forms;
    uint8_t opcode;
};

// classify takes the first row whose mnemonic and forms both match, and encode adds the register
// number. So `mov r3,#5` matches "r,#" and gives 0xB8 + 3 = 0xBB followed by 0x05. The opcodes of
// jmp and call are those for page 0; encode puts address bits 8 to 10 into their top three bits.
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

// Says that some row has this word, whatever its operands. parse_line uses it to tell an unknown
// instruction from one with wrong operands, and define_macro to refuse the name. The word must
// already be in lower case.
bool is_mnemonic(const std::string& m) {
    for (const Row& r : ROWS)
        if (m == r.mnemonic) return true;
    return false;
}

// Callers pass the lowered word, so `A` and `a` are both refused as symbols, although symbol names
// are otherwise compared with their case.
bool is_reserved(const std::string& lower) {
    for (const char* w : RESERVED)
        if (lower == w) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Small text helpers.

std::string lower(std::string s) {
    // The cast matters where char is signed: tolower is undefined for negative values other than
    // EOF, and a source may hold bytes above 0x7f.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) b++;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) e--;
    return s.substr(b, e - b);
}

// Removes blanks inside quotes as well, so the result serves to recognise an operand and not to
// evaluate it.
std::string strip_blanks(const std::string& s) {
    std::string out;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// A dot may start a name, so `.loop:` is a valid label. This is also why a leftover word with a
// leading dot gets a message of its own in parse_line.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Builds a std::string with printf formatting. The buffer holds 511 characters and the terminator,
// and vsnprintf cuts what goes beyond that.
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
    // The sign is written in front of the digits, so -5 shows as -0x005 and not as a 64-bit two's
    // complement number.
    if (v < 0) return format("-0x%03llx", static_cast<unsigned long long>(-v));
    return format("0x%03llx", static_cast<unsigned long long>(v));
}

// Ends of a quoted text starting at s[i] (a quote); returns the index just
// past the closing quote, or npos when it is not closed.
size_t skip_quoted(const std::string& s, size_t i) {
    // The opening character decides which quote closes the text, so the other kind may stand
    // inside it unescaped.
    char q = s[i++];
    while (i < s.size()) {
        // A backslash takes the next character with it, so an escaped quote does not end the text.
        // A backslash at the very end has no partner and leads to npos.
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
    // An example: `"a,b", low(x), 3` gives three operands, because the first comma lies inside
    // quotes.
    std::vector<std::string> out;
    // Blank text gives no operands at all, while `1,` gives "1" and an empty one. Callers rely on
    // this difference to report a missing value.
    if (trim(text).empty()) return out;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            size_t e = skip_quoted(text, i);
            // An unclosed quote swallows the rest of the line into the last operand. The error
            // comes later, when that operand is decoded or evaluated.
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
    // The caller must make sure that i lies inside the text. On success i ends just past the
    // character, however long its escape was.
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
            // Takes at most two digits, so `\x41B` is the byte 0x41 followed by the letter B. With
            // one digit, `\x9` is 9.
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
    // The closing quote must be the last character: in `"a"b` skip_quoted stops at 3 while the
    // size is 4, and the operand is refused. This also guarantees that the loop below meets no
    // escape cut off by the end.
    if (s.size() < 2 || s.front() != '"' || skip_quoted(s, 0) != s.size()) {
        error = "bad string " + s;
        return false;
    }
    size_t i = 1;
    while (i < s.size() - 1) {
        int c;
        if (!decode_char(s, i, c, error)) return false;
        // Bytes are appended as they are decoded, so those before a bad escape stay in the vector
        // when the function returns false.
        bytes.push_back(static_cast<uint8_t>(c));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Statements and symbols.

enum class Kind { None, Insn, Ill, Db, Dw, Ds, Org, Bank, Equ, Set, If, Else, Endif };

// Opcodes that are no 8048 instruction; the disassembler shows them as ILL.
constexpr uint8_t UNDEFINED_OPCODES[] = {0x01, 0x06, 0x0B, 0x22, 0x33, 0x38, 0x3B, 0x63, 0x66,
                                         0x73, 0x82, 0x87, 0x8B, 0x9B, 0xA2, 0xA6, 0xB7, 0xC0,
                                         0xC1, 0xC2, 0xC3, 0xD6, 0xE0, 0xE1, 0xE2, 0xF3};

// Takes the full value and not a byte, so that 0x101 is not cut down to 0x01 and accepted.
bool undefined_opcode(long long v) {
    for (uint8_t op : UNDEFINED_OPCODES)
        if (v == op) return true;
    return false;
}

// Words with a meaning of their own in the statement position.
constexpr const char* DIRECTIVES[] = {"org", "db",    "dw",   "ds",  "equ", "set", "bank",
                                      "include", "if", "else", "endif", "macro", "endm", "end", "ill"};

// Used to keep macro names off these words. parse_line tries directives before macros, so a macro
// with such a name could not be reached.
bool is_directive(const std::string& lower_word) {
    for (const char* d : DIRECTIVES)
        if (lower_word == d) return true;
    return false;
}

// The depth limit alone does not bound the output: a macro that uses the next one twice doubles
// the lines at each level. This total stops that growth.
constexpr size_t MAX_EXPANDED_LINES = 65536;  // all uses of macros together

// The body is kept as raw lines and parsed afresh at each use, after the arguments are put in.
// parse_line appends to it while `defining` holds the macro's name.
struct Macro {
    std::vector<std::string> params;
    std::vector<std::string> body;
    int stmt = 0;  // the defining line
};

// One statement per line read or made by a macro, and one more for each extra label on a line. Its
// index in stmts is its identity: errors, symbols, the values of variables and the owners of image
// bytes refer to it, and a smaller index means earlier in the source. Inserting a statement before
// one whose index is already recorded would break those references.
struct Stmt {
    int file = 0;          // index into the file names
    int line = 0;          // 1-based line number
    std::string source;    // the line as written, for the listing
    std::string label;     // address label defined here
    Kind kind = Kind::None;
    const Row* row = nullptr;
    int reg = 0;           // register number added to the opcode
    std::string operand;   // expression of the # or addr operand
    // For equ and set the first entry is the name and the second the expression. For if it is the
    // condition, and for ds the count and then the optional fill.
    std::vector<std::string> args;  // db, dw, ds, org, bank, equ, set, if arguments
    long long at = -1;     // address shown by a disassembler line, -1 for none
    bool hex_imm = false;  // a disassembler line: two-digit immediates are hex
    int shown = -1;        // first byte shown by a disassembler line
    std::string macro;     // the macro this line comes from, empty for source lines
    bool skip = false;     // in a branch of an if that is not assembled
    uint32_t addr = 0;     // program address
    int bank = 0;          // cartridge bank (banked images)
    int size = 0;          // bytes it occupies
    bool bad = false;      // already reported in pass 1
    std::vector<uint8_t> bytes;  // what pass 2 wrote
};

// Three kinds share this type. A label is known as soon as pass 1 reaches it. An equ keeps its
// text and is evaluated when first needed, after which `known` makes the value final. A variable
// has a list of values, and a use picks the one that was in force at its own statement.
struct Symbol {
    bool is_equ = false;
    bool is_set = false;   // a variable: its values by the statement that set them
    // In ascending statement order, because pass 1 adds them as it walks forward. symbol_value
    // relies on that order to find the last one before a use.
    std::vector<std::pair<int, long long>> sets;
    bool known = false;
    bool busy = false;     // being evaluated (a circular equ)
    bool failed = false;   // its error is already reported
    long long value = 0;
    std::string expr;      // equ expression
    uint32_t here = 0;     // `$` of the equ line
    int stmt = 0;          // defining statement
};

// The result of an expression, with a hint for jumps: encode accepts a target outside the normal
// range when the outermost operator shows that the program cut it down on purpose. `x & 0x7ff`
// ends with '&', but `(x & 0x7ff) + 1` ends with '+' and is checked as a plain address.
struct Value {
    long long v = 0;
    char top = 0;  // outermost operator ('&' marks an explicit mask)
};

// The passes find errors in their own order. run sorts them by statement and then by seq, so the
// report follows the source.
struct Error {
    int stmt;
    int seq;
    std::string text;
};

// run drives the work. read_source cuts text into lines, and parse_line turns each into a Stmt,
// expanding macros and includes on the way, so that afterwards stmts is one flat list. pass1
// settles conditions, addresses, sizes and symbols; pass2 encodes the bytes and places them in the
// image. Problems go through error, which lets the work go on so that one run can report many. An
// object serves one source, since run does not clear this state.
class Assembler {
public:
    Assembler(const Options& o) : opt(o) {}
    Result run(const std::string& source);

private:
    // Held by reference, so the options must outlive the assembler, as they do in assemble.
    const Options& opt;
    std::vector<std::string> files;
    std::vector<Stmt> stmts;
    std::map<std::string, Symbol> symbols;
    std::vector<Error> errors;
    std::set<std::string> error_texts;  // each reported once
    std::vector<std::string> warnings;
    // Settled at the start of pass1, before the first address is given. It decides the address
    // limits, the place of a byte in the image, and the form of addresses in the listing and the
    // symbol file.
    bool banked = false;
    std::map<std::string, Macro> macros;
    std::string defining;      // the macro whose body is being read (" ": a bad one, dropped)
    int defining_stmt = 0;     // its macro line
    bool ended = false;        // `end` seen: no more lines are read
    std::vector<int> open_ifs;  // the ifs open while reading
    std::string expanding;     // the macro being expanded, for its lines
    int expansions = 0;        // numbers the uses of macros, for \@
    size_t expanded_lines = 0; // lines all uses of macros have made
    int eval_stmt = 0;         // the statement an expression belongs to (variables)

    void error(int stmt, const std::string& text);
    void read_source(const std::string& text, int file, int depth, int from_stmt);
    void parse_line(const std::string& raw, int file, int line, int depth);
    bool directive_line(int idx, const std::string& lw, const std::string& rest, int depth);
    void define_macro(int idx, const std::string& name, const std::string& params);
    void expand_macro(int idx, const std::string& name, const std::string& rest, int depth);
    void set_variable(int idx, const std::string& name, const std::string& expr, uint32_t here);
    bool set_address(int idx, long long value, uint32_t& addr);
    std::string listing() const;
    std::string symbol_file();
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

    // Parser resolves names through the private symbol_value, which in turn runs a Parser over the
    // text of an equ. The busy flag of the symbol ends that recursion when a definition leads back
    // to itself.
    friend class Parser;
};

// Expression parser, C precedence: || && | ^ & == != < <= > >= shifts + - * / % unary.
class Parser {
public:
    // The text is kept by reference and must outlive the parser. With strict set, a name that is
    // not defined yet is reported as used too early instead of as undefined.
    Parser(Assembler& a, const std::string& t, uint32_t h, bool s) : as(a), text(t), here(h), strict(s) {}
    // The whole text has to be used up. In `1 2` the first number parses well, and the rest is
    // then reported as unexpected.
    bool parse(Value& out, std::string& err) {
        if (!expr_lor(out)) {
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
    // Skips blanks but does not consume the operator; the caller moves pos by its length. pos does
    // not pass the end of the text, so the comparison is valid there too and simply fails to
    // match.
    bool peek(const char* op) {
        blanks();
        size_t n = std::char_traits<char>::length(op);
        return text.compare(pos, n, op) == 0;
    }
    bool fail(const std::string& e) {
        // The innermost level fails first and has the most precise reason, so a later message does
        // not replace it.
        if (error.empty()) error = e;
        return false;
    }

    // Arithmetic on 64 bits, wrapping instead of overflowing.
    static long long wrap(unsigned long long v) { return static_cast<long long>(v); }

    // || and &&: 1 or 0, both sides always evaluated.
    bool expr_lor(Value& v) {
        // The binary levels share one pattern: read an operand from the next tighter level, then
        // loop while an operator of this level follows. The loop makes them group from the left,
        // so `10-3-2` is 5. As both sides are evaluated, an undefined name on the right is an
        // error even when the left side already decides the result.
        if (!expr_land(v)) return false;
        while (peek("||")) {
            pos += 2;
            Value r;
            if (!expr_land(r)) return false;
            v.v = (v.v != 0 || r.v != 0) ? 1 : 0;
            v.top = 'l';
        }
        return true;
    }
    bool expr_land(Value& v) {
        if (!expr_or(v)) return false;
        while (peek("&&")) {
            pos += 2;
            Value r;
            if (!expr_or(r)) return false;
            v.v = (v.v != 0 && r.v != 0) ? 1 : 0;
            v.top = 'l';
        }
        return true;
    }
    bool expr_or(Value& v) {
        if (!expr_xor(v)) return false;
        // Without the second test this level would take the first half of `||` as its own operator
        // and then fail on the other half.
        while (peek("|") && !peek("||")) {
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
        if (!expr_equal(v)) return false;
        // As with `|`, a doubled sign is left to the level above.
        while (peek("&") && !peek("&&")) {
            pos++;
            Value r;
            if (!expr_equal(r)) return false;
            v.v &= r.v;
            v.top = '&';
        }
        return true;
    }
    // Comparisons give 1 or 0.
    bool expr_equal(Value& v) {
        if (!expr_compare(v)) return false;
        for (;;) {
            bool eq = peek("==");
            if (!eq && !peek("!=")) return true;
            pos += 2;
            Value r;
            if (!expr_compare(r)) return false;
            // One test serves both operators: the equality is compared with the operator that was
            // read. For `3 != 4`, eq is false and 3 == 4 is false, so they agree and the result is
            // 1.
            v.v = (v.v == r.v) == eq ? 1 : 0;
            v.top = 'c';
        }
    }
    bool expr_compare(Value& v) {
        if (!expr_shift(v)) return false;
        for (;;) {
            // The two-character operators are tried first, or `<=` would be read as `<` with a
            // stray `=`. The shifts were already consumed by expr_shift, so a `<` found here is a
            // comparison.
            const char* op = peek("<=") ? "<=" : peek(">=") ? ">=" : peek("<") ? "<" : peek(">") ? ">" : nullptr;
            if (!op) return true;
            pos += std::char_traits<char>::length(op);
            Value r;
            if (!expr_shift(r)) return false;
            bool t = op[0] == '<' ? (op[1] ? v.v <= r.v : v.v < r.v) : (op[1] ? v.v >= r.v : v.v > r.v);
            v.v = t ? 1 : 0;
            v.top = 'c';
        }
    }
    bool expr_shift(Value& v) {
        if (!expr_add(v)) return false;
        for (;;) {
            bool left = peek("<<");
            if (!left && !peek(">>")) return true;
            pos += 2;
            Value r;
            if (!expr_add(r)) return false;
            // Shifting a 64-bit value by 64 or more, or by a negative count, is undefined in C++,
            // so such counts are refused before the shift.
            if (r.v < 0 || r.v > 63) return fail(format("shift count %lld is out of range 0..63", r.v));
            if (left) {
                v.v = wrap(static_cast<unsigned long long>(v.v) << r.v);
            } else {
                // An arithmetic shift that keeps the sign without relying on how the compiler
                // shifts negative numbers. For -8 >> 1, ~(-8) is 7, 7 >> 1 is 3, and ~3 is -4.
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
            // The sum is formed on unsigned values because signed overflow is undefined, while
            // unsigned arithmetic wraps.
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
                // The smallest 64-bit number divided by -1 does not fit, and the plain division
                // would be undefined. The negation is done with wrapping instead, and the
                // remainder by -1 is 0 for every dividend.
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
        // The operand is again a unary expression, so signs stack from the right: `-~1` takes ~1 =
        // -2 first and then gives 2. Unary binds tighter than the binary operators, so `-2*3`
        // negates only the 2.
        if (pos < text.size() && (text[pos] == '-' || text[pos] == '~' || text[pos] == '+' || text[pos] == '!')) {
            char op = text[pos++];
            if (!expr_unary(v)) return false;
            if (op == '-') v.v = wrap(0ULL - static_cast<unsigned long long>(v.v));
            if (op == '~') v.v = ~v.v;
            if (op == '!') v.v = v.v == 0 ? 1 : 0;
            v.top = 'u';
            return true;
        }
        return primary(v);
    }
    bool primary(Value& v) {
        blanks();
        // Tells an operand that is not there at all, as in `mov a,#`, from an expression that
        // stops after an operator.
        if (pos >= text.size()) return fail(text.empty() ? "missing value" : "expression ends early: '" + text + "'");
        char c = text[pos];
        // Cleared here because the caller may pass a Value that held something else. Plain numbers
        // and symbols leave it at 0.
        v.top = 0;
        if (c == '(') {
            pos++;
            if (!expr_lor(v)) return false;
            blanks();
            if (pos >= text.size() || text[pos] != ')') return fail("missing ')' in '" + text + "'");
            pos++;
            return true;  // the inner operator stays visible: (x & 0x7ff) is a mask too
        }
        if (c == '$') {
            pos++;
            // The character right after the `$` decides: `$1f` is the number 0x1f, while `$+2` is
            // two past the current address.
            if (pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos]))) {
                // $ and hex digits: a number as the disassembler prints it,
                // and for a jump the bits the instruction carries.
                size_t b = pos;
                while (pos < text.size() && std::isalnum(static_cast<unsigned char>(text[pos]))) pos++;
                long long n;
                // The loop above also takes letters that are no hex digits, so `$12z` is reported
                // as one bad number and not as 0x12 followed by stray text.
                if (!parse_number("0x" + text.substr(b, pos - b), n)) return fail("bad number '$" + text.substr(b, pos - b) + "'");
                v.v = n;
                v.top = '$';
                return true;
            }
            // The address of the statement itself; for an equ, the address at the line that
            // defines it.
            v.v = here;
            return true;
        }
        if (c == '\'') {
            size_t i = pos + 1;
            int ch;
            std::string err;
            // This has to come before decode_char, which needs a character at i. An escaped quote
            // starts with a backslash and passes.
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
            std::string fn = lower(name);
            // high and low act as functions only when a parenthesis follows; otherwise the word is
            // looked up as an ordinary symbol. For 0x1234, high() gives 0x12 and low() gives 0x34.
            if (fn == "high" || fn == "low") {
                blanks();
                if (pos < text.size() && text[pos] == '(') {
                    pos++;
                    if (!expr_lor(v)) return false;
                    blanks();
                    if (pos >= text.size() || text[pos] != ')') return fail("missing ')' after " + fn + "(");
                    pos++;
                    // low() is a mask as much as & 0xff: a jump may take it as its low byte.
                    v.v = fn == "low" ? (v.v & 0xFF) : ((v.v >> 8) & 0xFF);
                    v.top = fn == "low" ? '&' : 'h';
                    return true;
                }
            }
            std::string err;
            // Sets the number but not `top`, so a mask written inside an equ is not seen at the
            // jump that uses the equ. The mask has to stand in the jump's own operand.
            if (!as.symbol_value(name, strict, v.v, err)) return fail(err);
            return true;
        }
        if (c == '"') return fail("a string is not a value here: " + text.substr(pos));
        return fail(format("unexpected '%c' in expression", c));
    }
};

std::string Assembler::where(int stmt) const {
    // A statement made by a macro carries the file and line of the use, so its errors point there
    // and not into the macro's body.
    const Stmt& s = stmts[stmt];
    return format("%s:%d", files[s.file].c_str(), s.line);
}

void Assembler::error(int stmt, const std::string& text) {
    // The position is part of the text compared, so the same mistake on two lines gives two
    // errors. The statement is marked bad before the check for duplicates, because pass 2 must
    // skip it even when the message was already given.
    std::string full = where(stmt) + ": " + text;
    stmts[stmt].bad = true;
    if (!error_texts.insert(full).second) return;  // an equ that fails is named once, however often it is used
    errors.push_back({stmt, static_cast<int>(errors.size()), full});
}

bool Assembler::symbol_value(const std::string& name, bool strict, long long& out, std::string& err) {
    // Looks a name up for Parser. An unknown name fails, a variable gives the value in force at
    // eval_stmt, a label gives its address, and an equ is evaluated on first use. On failure err
    // holds the reason. A text that starts with "cannot evaluate" means the real cause is already
    // reported, and callers test for that prefix, so its wording must stay in step with them.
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
    if (sym.is_set) {
        // The value set last before the statement being assembled.
        const std::pair<int, long long>* last = nullptr;
        // The comparison excludes the statement itself, so `n = n + 1` reads the old value. If
        // statement 4 set n to 1 and statement 9 is `n = n + 1`, the use in 9 finds the entry of 4
        // and the new value is 2.
        for (const auto& e : sym.sets)
            if (e.first < eval_stmt) last = &e;
        if (!last) {
            err = "'" + name + "' is used before it is set";
            return false;
        }
        out = last->second;
        return true;
    }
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
    // Set while the expression is evaluated, so that a chain of equs leading back here is caught
    // instead of recursing without end. It is cleared on success and failure alike.
    sym.busy = true;
    Value v;
    Parser p(*this, sym.expr, sym.here, strict);
    std::string inner;
    int outer_stmt = eval_stmt;
    eval_stmt = sym.stmt;  // variables in an equ take their values at the equ
    bool ok = p.parse(v, inner);
    eval_stmt = outer_stmt;
    sym.busy = false;
    if (!ok) {
        if (strict) {
            // The equ may be fine later on; only this use is too early.
            err = inner.rfind("cannot evaluate", 0) == 0 ? inner : "'" + name + "' cannot be evaluated here: " + inner;
        } else {
            // The reason is reported at the equ's own line, and its users get only the "cannot
            // evaluate" text. With `a equ b` and `b equ a`, evaluating a leads to b and back to a,
            // which is busy. The circular definition is reported at b, and a is marked failed
            // without a message of its own.
            if (inner.rfind("cannot evaluate", 0) != 0) error(sym.stmt, inner);
            sym.failed = true;
            err = "cannot evaluate '" + name + "'";
        }
        return false;
    }
    // A value found early may be kept: labels and equs cannot be redefined, and variables inside
    // the equ are read as of its own line, so a later evaluation would give the same number.
    sym.known = true;
    sym.value = v.v;
    out = v.v;
    return true;
}

bool Assembler::evaluate(const std::string& text, uint32_t here, bool strict, int stmt, Value& out) {
    // Evaluates an operand for one statement and reports the failure there. Strict is for pass 1,
    // where a size, an address or a condition depends on the value at once; pass 2 calls it
    // without strict, when the labels are known. False does not imply that the statement is marked
    // bad, because a failed equ is reported at its own line, so callers must test the result.
    Parser p(*this, text, here, strict);
    eval_stmt = stmt;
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
    if (macros.count(name)) {
        error(idx, "'" + name + "' is a macro and cannot be a label");
        return;
    }
    Symbol s;
    // Pass 1 defines a label when it reaches it, so its address is final from the start.
    s.known = true;
    s.value = addr;
    s.stmt = idx;
    symbols[name] = s;
}

// NAME = EXPR and NAME set EXPR: the value is taken now, from what is
// defined above, so that each use sees the value set last before it.
void Assembler::set_variable(int idx, const std::string& name, const std::string& expr, uint32_t here) {
    // The blank stands in for the first character of an empty name, which then fails the test like
    // a name that starts with a digit.
    if (!ident_start(name.empty() ? ' ' : name[0])) {
        error(idx, "set needs a name");
        return;
    }
    if (is_reserved(lower(name))) {
        error(idx, "'" + name + "' is a register name and cannot be a symbol");
        return;
    }
    auto it = symbols.find(name);
    // Setting a variable again is the normal case; the name of a constant or a label is refused.
    if (it != symbols.end() && !it->second.is_set) {
        error(idx, "'" + name + "' is a constant or a label (defined at " + where(it->second.stmt) +
                       ") and cannot be set");
        return;
    }
    Value v;
    // Evaluated before the symbol is created, so a failed first set leaves no entry without a
    // value behind. A first `n = n + 1` therefore fails, since n is not defined above it.
    if (!evaluate(expr, here, true, idx, v)) return;
    Symbol& s = symbols[name];
    // The first set stays the defining line, which later messages about the name point to.
    if (!s.is_set) {
        s.is_set = true;
        s.stmt = idx;
    }
    s.sets.push_back({idx, v.v});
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
    // A second equ is refused even with the same value, and so is one that takes the name of a
    // label or a variable.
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
    // Kept as text, so an equ may name labels that come later in the source.
    s.expr = expr;
    s.here = here;
    s.stmt = idx;
    symbols[name] = s;
}

// Fills in the row and operands of an instruction; false when the mnemonic
// or its operands are not an 8048 instruction.
bool Assembler::classify(Stmt& s, const std::string& mnem, const std::string& text) {
    // Turns the operands into a text of forms and looks it up together with the mnemonic. `MOV R3,
    // #5` becomes "r,#" with reg 3 and operand "5". The expression is not evaluated here, because
    // its labels may not be defined yet.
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
            // Cut from the operand as written and not from k, which has lost its blanks and its
            // case: `#' '` must keep the blank and `#'A'` the capital.
            operand = trim(o.substr(o.find('#') + 1));
        } else if (k == "@a") {
            f = "@a";
        } else if (k == "@r0" || k == "@r1") {
            f = "@r";
            // No row takes two register operands, so one number is enough for the instruction.
            reg = k[2] - '0';
        } else if (k.size() == 2 && k[0] == 'r' && k[1] >= '0' && k[1] <= '7') {
            f = "r";
            reg = k[1] - '0';
        } else if (k.size() == 2 && k[0] == 'p' && k[1] >= '4' && k[1] <= '7') {
            f = "pp";
            // P4 to P7 count from 0, so `movd a,p6` is 0x0C + 2 = 0x0E.
            reg = k[1] - '4';
        } else if (is_reserved(k)) {
            f = k;
        } else if (k[0] == '@') {
            // Other uses of `@`, such as `@r2`, get a form that no row contains and so end as
            // wrong operands.
            f = "?";
        } else {
            // What remains is taken as an address expression. This also catches a forgotten `#`:
            // `mov a,5` becomes "a,addr", which is in no row.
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
            // The size follows from the forms alone, so pass 1 can give addresses before a single
            // operand is evaluated. An immediate or an address adds one byte.
            s.size = (forms.find('#') != std::string::npos || forms.find("addr") != std::string::npos) ? 2 : 1;
            return true;
        }
    }
    return false;
}

// A disassembler line starts with the address, a colon and the bytes in
// hex: "0406: 23,a3  MOV A,#a3". Reads that part and returns what follows,
// or false when the line does not start so.
bool disassembler_prefix(const std::string& body, long long& addr, int& first_byte, std::string& rest) {
    auto hexdigits = [&](size_t at, size_t n) {
        if (at + n > body.size()) return false;
        for (size_t k = 0; k < n; k++)
            if (!std::isxdigit(static_cast<unsigned char>(body[at + k]))) return false;
        return true;
    };
    // The test is strict about the columns because the line must otherwise be read as ordinary
    // source: four hex digits, a colon, one or two bytes joined by a comma, and then a blank or
    // the end.
    if (!hexdigits(0, 4) || body.size() < 5 || body[4] != ':') return false;
    size_t i = 5;
    while (i < body.size() && body[i] == ' ') i++;
    if (!hexdigits(i, 2)) return false;
    size_t bytes = i;
    i += 2;
    if (i < body.size() && body[i] == ',') {
        if (!hexdigits(i + 1, 2)) return false;
        i += 3;
    }
    if (i < body.size() && !std::isspace(static_cast<unsigned char>(body[i]))) return false;
    // The digits were checked above, so the conversions cannot throw. For "0406: 23,a3  MOV A,#a3"
    // this gives the address 0x406, the first byte 0x23 and the rest "MOV A,#a3"; the second byte
    // is not handed on.
    addr = std::stoll(body.substr(0, 4), nullptr, 16);
    first_byte = static_cast<int>(std::stol(body.substr(bytes, 2), nullptr, 16));
    rest = trim(body.substr(i));
    return true;
}

// A macro body line with the arguments in place of the parameter names
// (outside quotes) and the number of this use in place of \@.
std::string substitute(const std::string& line, const std::vector<std::string>& params,
                       const std::vector<std::string>& args, int serial) {
    std::string out;
    for (size_t i = 0; i < line.size();) {
        char c = line[i];
        if (c == ';') {
            // A comment is copied unchanged, so a parameter's name in it stays as written in the
            // listing.
            out += line.substr(i);
            break;
        }
        if (c == '"' || c == '\'') {
            size_t e = skip_quoted(line, i);
            if (e == std::string::npos) e = line.size();
            out += line.substr(i, e - i);
            i = e;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '@') {
            // `loop\@:` becomes `loop_1:` in the first use and `loop_2:` in the second, which
            // keeps the labels of two uses apart.
            out += format("_%d", serial);
            i += 2;
        } else if (ident_start(c)) {
            size_t b = i;
            while (i < line.size() && ident_char(line[i])) i++;
            // Whole words are compared, with their case: a parameter `x` does not touch `max` or
            // `X`. args must be as long as params, which expand_macro checks before it calls.
            std::string word = line.substr(b, i - b);
            size_t k = 0;
            while (k < params.size() && params[k] != word) k++;
            // The argument goes in as text and is not scanned again. With `1+2` for n, `n*2`
            // becomes `1+2*2`, which is 5; a body that means the whole argument has to write
            // `(n)*2`.
            out += k < params.size() ? args[k] : word;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // a number such as 0x1a or 2ah is no name
            while (i < line.size() && std::isalnum(static_cast<unsigned char>(line[i]))) out += line[i++];
        } else {
            out += c;
            i++;
        }
    }
    return out;
}

// First word of a line, lower case, and the text after it.
std::string first_word(const std::string& body, std::string* rest = nullptr) {
    size_t e = 0;
    while (e < body.size() && !std::isspace(static_cast<unsigned char>(body[e]))) e++;
    if (rest) *rest = trim(body.substr(e));
    return lower(body.substr(0, e));
}

void Assembler::define_macro(int idx, const std::string& name, const std::string& params) {
    // Set before the checks, so that parse_line goes on collecting up to endm even when the
    // definition is refused. Otherwise the body would be assembled as ordinary lines.
    defining = name;
    defining_stmt = idx;
    std::string lname = lower(name);
    if (name.empty() || !ident_start(name[0]) ||
        std::find_if(name.begin(), name.end(), [](char c) { return !ident_char(c); }) != name.end()) {
        error(idx, "macro needs a name");
        defining = " ";  // the body is still read up to endm, and dropped
        return;
    }
    // parse_line looks for macros before instructions, so a macro called mov would replace the
    // instruction without notice.
    if (is_mnemonic(lname) || is_directive(lname) || is_reserved(lname)) {
        error(idx, "'" + name + "' is an instruction, a directive or a register and cannot be a macro");
        defining = " ";
        return;
    }
    if (macros.count(name)) {
        error(idx, "macro '" + name + "' is defined twice (first at " + where(macros[name].stmt) + ")");
        defining = " ";
        return;
    }
    // Conditions are evaluated in pass 1, after the source has been read and its macros expanded,
    // so an if could not decide in time whether the macro exists.
    if (!open_ifs.empty()) {
        error(idx, "a macro cannot be defined inside if");
        defining = " ";
        return;
    }
    Macro m;
    m.stmt = idx;
    for (const std::string& p : split_operands(params)) {
        if (p.empty() || !ident_start(p[0]) ||
            std::find_if(p.begin(), p.end(), [](char c) { return !ident_char(c); }) != p.end()) {
            error(idx, "macro parameter '" + p + "' is not a name");
            defining = " ";
            return;
        }
        if (is_reserved(lower(p))) {
            // it would stand for its argument wherever the register is meant
            error(idx, "macro parameter '" + p + "' is a register name");
            defining = " ";
            return;
        }
        m.params.push_back(p);
    }
    // Entered with an empty body once the checks have passed. A macro is known only to lines below
    // its definition, because uses are expanded while reading.
    macros[name] = m;
}

void Assembler::expand_macro(int idx, const std::string& name, const std::string& rest, int depth) {
    // The reference stays valid during the expansion, as the nodes of a std::map do not move when
    // others are added.
    const Macro& m = macros[name];
    std::vector<std::string> args = split_operands(rest);
    // A use without operands has no arguments, which suits a macro without parameters.
    if (args.size() != m.params.size()) {
        error(idx, format("macro '%s' takes %zu argument%s, not %zu", name.c_str(), m.params.size(),
                          m.params.size() == 1 ? "" : "s", args.size()));
        return;
    }
    for (const std::string& a : args) {
        if (a.empty()) {
            error(idx, "empty argument to macro '" + name + "'");
            return;
        }
    }
    // The depth also counts include files, so a macro and a file that keep using each other end
    // here or at the limit for includes.
    if (depth >= 16) {
        error(idx, "macros used inside each other too deeply (a macro that uses itself?)");
        return;
    }
    // The lines are counted before they are made, so the total does not go past the limit.
    if (expanded_lines + m.body.size() > MAX_EXPANDED_LINES) {
        error(idx, format("macros make more than %zu lines", MAX_EXPANDED_LINES));
        return;
    }
    expanded_lines += m.body.size();
    // Taken before the body is read, so a macro used inside this body gets a number of its own
    // while this use keeps its number.
    int serial = ++expansions;
    std::string outer = expanding;
    expanding = name;
    // A copy and not a reference: parse_line adds to stmts, which may move its contents.
    const Stmt use = stmts[idx];
    size_t ifs_before = open_ifs.size();
    for (const std::string& line : m.body) {
        if (ended) break;
        parse_line(substitute(line, m.params, args, serial), use.file, use.line, depth + 1);
    }
    // An if opened in the body must be closed there. Dropping the rest keeps a forgotten endif
    // from swallowing the lines after the use.
    while (open_ifs.size() > ifs_before) {
        error(open_ifs.back(), "if without endif in macro '" + name + "'");
        open_ifs.pop_back();
    }
    expanding = outer;
}

// The directives that steer reading (if, else, endif, end, macro) and the
// data and address directives. False when lw is none of them.
bool Assembler::directive_line(int idx, const std::string& lw, const std::string& rest, int depth) {
    // This reference is good only until a statement is added. The include branch, which adds many,
    // does not touch it after read_source.
    Stmt& st = stmts[idx];
    if (lw == "if" || lw == "else" || lw == "endif") {
        if (!st.label.empty()) error(idx, "a label cannot stand on an " + lw + " line");
        if (lw == "if") {
            if (rest.empty()) {
                error(idx, "if needs a value");
                // still opens a block, so that its else and endif match
            }
            st.kind = Kind::If;
            st.args = {rest};
            // Reading only matches if, else and endif. Both branches are parsed, and pass 1
            // decides which one counts.
            open_ifs.push_back(idx);
        } else if (open_ifs.empty()) {
            error(idx, lw + " without if");
        } else {
            if (!rest.empty()) error(idx, lw + " takes no value");
            st.kind = lw == "else" ? Kind::Else : Kind::Endif;
            if (lw == "endif") open_ifs.pop_back();
        }
        st.label.clear();
        return true;
    }
    if (lw == "end") {
        if (!rest.empty()) {
            error(idx, "end takes no value");
        } else if (!open_ifs.empty()) {
            error(idx, "end inside if");
        } else {
            // Stops reading in every file and macro still in progress, since read_source and
            // expand_macro both test this flag.
            ended = true;
        }
        return true;
    }
    if (lw == "endm") {
        error(idx, "endm without macro");
        return true;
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
            // Without a kind the statement keeps size 0, and the passes do nothing with its
            // arguments.
            st.kind = Kind::None;
            return true;
        }
        for (const std::string& a : st.args) {
            if (a.empty()) {
                error(idx, "empty value in " + lw);
                st.kind = Kind::None;
                return true;
            }
        }
        return true;
    }
    if (lw == "ill") {
        // An opcode with no instruction: from a disassembler line, the byte it
        // shows; else the opcode given.
        st.kind = Kind::Ill;
        st.size = 1;
        if (!rest.empty()) {
            // A byte written after the word wins over the byte that the disassembler line shows.
            st.operand = rest;
        } else if (st.shown >= 0) {
            st.operand = format("0x%02x", st.shown);
        } else {
            error(idx, "ill needs the opcode it stands for, e.g. ill 0x01");
            st.kind = Kind::None;
            st.size = 0;
        }
        return true;
    }
    if (lw == "include") {
        std::string name = rest;
        if (name.size() < 2 || name.front() != '"' || name.back() != '"') {
            error(idx, "include needs a file name in double quotes");
            return true;
        }
        name = name.substr(1, name.size() - 2);
        // This also ends a file that includes itself, directly or through another.
        if (depth >= 16) {
            error(idx, "include nested too deeply");
            return true;
        }
        std::vector<std::string> tried;
        const std::string& parent = files[st.file];
        size_t slash = parent.find_last_of('/');
        // Copied out before files grows below, since `parent` refers into that vector.
        std::string dir = slash == std::string::npos ? "" : parent.substr(0, slash + 1);
        if (!name.empty() && name[0] == '/') {
            tried.push_back(name);
        } else {
            // The folder of the including file comes first and then the include folders in their
            // given order. A relative name is thus resolved from the file that holds it and not
            // from the current folder.
            tried.push_back(dir + name);
            for (const std::string& d : opt.include_dirs) tried.push_back(d + "/" + name);
        }
        for (const std::string& path : tried) {
            // Only a regular file can be a source: a device or a FIFO would be
            // read for ever or block, and a folder reads as an empty file.
            struct stat info;
            if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            std::ifstream in(path, std::ios::binary);
            if (!in) continue;
            std::stringstream ss;
            ss << in.rdbuf();
            // The name is added before reading, because the new statements refer to it by index.
            // An included file is read at this point of the source, so its macros are known to the
            // lines that follow.
            files.push_back(path);
            read_source(ss.str(), static_cast<int>(files.size()) - 1, depth + 1, idx);
            return true;
        }
        error(idx, "cannot open include file \"" + name + "\"");
        return true;
    }
    return false;
}

void Assembler::parse_line(const std::string& raw, int file, int line, int depth) {
    std::string text = raw;
    // Takes the carriage return off lines that end in CR LF, so that it reaches neither the parser
    // nor the listing.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Stmt s;
    s.file = file;
    s.line = line;
    s.source = text;
    s.macro = expanding;
    // Stored before anything is examined, so that error has a statement to point to and blank
    // lines, comments and macro bodies also reach the listing.
    stmts.push_back(s);
    int idx = static_cast<int>(stmts.size()) - 1;

    std::string body = trim(strip_comment(text));
    if (!defining.empty()) {
        // A macro body is kept as written, up to its endm.
        std::string lw = first_word(body);
        if (lw == "endm") {
            defining.clear();
        } else if (lw == "macro" || [&] {
                       std::string r;
                       first_word(body, &r);
                       return first_word(r) == "macro";
                   }()) {
            error(idx, "a macro cannot be defined inside another");
        } else if (defining != " ") {
            // The text is kept before comments are removed and before any checks. Mistakes in a
            // body show up at its uses, once the arguments are in place.
            macros[defining].body.push_back(text);
        }
        return;
    }
    {
        long long at;
        int shown;
        std::string after;
        if (disassembler_prefix(body, at, shown, after)) {
            stmts[idx].at = at;
            stmts[idx].shown = shown;
            stmts[idx].hex_imm = true;
            body = after;
        }
    }
    // Labels: identifiers directly followed by ':'; all but the last name
    // the same address as separate statements.
    for (;;) {
        size_t i = 0;
        if (body.empty() || !ident_start(body[0])) break;
        while (i < body.size() && ident_char(body[i])) i++;
        if (i >= body.size() || body[i] != ':') break;
        if (!stmts[idx].label.empty()) {
            // For `a: b: nop` the first round stores a. The second finds it taken, inserts a copy
            // that carries a in front, and gives b and the instruction to the last statement. The
            // copy has size 0, so both labels get the same address. No index of this line has been
            // handed out yet, so the insertion upsets nothing.
            Stmt extra = stmts[idx];
            stmts.insert(stmts.end() - 1, extra);
            idx = static_cast<int>(stmts.size()) - 1;
        }
        stmts[idx].label = body.substr(0, i);
        body = trim(body.substr(i + 1));
    }
    if (body.empty()) return;

    std::string rest;
    // `word` keeps its case for macro names and messages, while `lw` is for the words that count
    // in any case.
    std::string word = body.substr(0, body.find_first_of(" \t"));
    std::string lw = first_word(body, &rest);

    // NAME = EXPR
    {
        size_t i = 0;
        if (ident_start(body[0])) {
            while (i < body.size() && ident_char(body[i])) i++;
            size_t j = i;
            while (j < body.size() && std::isspace(static_cast<unsigned char>(body[j]))) j++;
            // Tested before directives and instructions are looked up, since the name comes first
            // and the `=` may follow it without a blank.
            if (j < body.size() && body[j] == '=' && stmts[idx].label.empty()) {
                stmts[idx].kind = Kind::Set;
                stmts[idx].args = {body.substr(0, i), trim(body.substr(j + 1))};
                if (stmts[idx].args[1].empty()) error(idx, "= needs a value");
                return;
            }
        }
    }
    // NAME equ EXPR, NAME set EXPR, NAME macro PARAMS
    {
        std::string after;
        std::string second = first_word(rest, &after);
        if ((second == "equ" || second == "set") && stmts[idx].label.empty()) {
            stmts[idx].kind = second == "equ" ? Kind::Equ : Kind::Set;
            stmts[idx].args = {word, after};
            if (second == "set" && after.empty()) error(idx, "set needs a value");
            return;
        }
        if (second == "macro") {
            if (!stmts[idx].label.empty()) error(idx, "a label cannot stand on a macro line");
            define_macro(idx, word, after);
            return;
        }
    }
    Stmt& st = stmts[idx];
    if (lw == "macro") {  // macro NAME PARAMS
        if (!st.label.empty()) error(idx, "a label cannot stand on a macro line");
        std::string params;
        std::string name = rest.substr(0, rest.find_first_of(" \t"));
        params = trim(rest.substr(name.size()));
        define_macro(idx, name, params);
        return;
    }
    if (lw == "equ" || lw == "set") {
        st.kind = lw == "equ" ? Kind::Equ : Kind::Set;
        // Three spellings end in the same two arguments: `X equ 5` above, `X: equ 5` here, and
        // `equ X, 5` below. The label is cleared so that pass 1 does not also define X as an
        // address.
        if (!st.label.empty()) {  // NAME: equ EXPR
            st.args = {st.label, rest};
            st.label.clear();
        } else {  // equ NAME, EXPR
            std::vector<std::string> a = split_operands(rest);
            if (a.size() != 2) {
                error(idx, lw + " needs a name and a value");
                st.kind = Kind::None;
                return;
            }
            st.args = a;
        }
        if (st.kind == Kind::Set && st.args[1].empty()) error(idx, "set needs a value");
        return;
    }
    // The order matters: directives first, then macros, then instructions. It is the reason why
    // define_macro refuses the names of the other two.
    if (directive_line(idx, lw, rest, depth)) return;
    if (macros.count(word)) {
        expand_macro(idx, word, rest, depth);
        return;
    }
    // The body is not empty here, so the word has at least one character to look at.
    if (lw[0] == '.') {
        error(idx, "unknown directive '" + word + "'");
        return;
    }
    if (!is_mnemonic(lw)) {
        error(idx, "unknown instruction '" + word + "'");
        return;
    }
    if (!classify(stmts[idx], lw, rest)) {
        error(idx, rest.empty() ? "'" + lw + "' needs operands" : "'" + lw + "' does not take the operands '" + rest + "'");
    }
}

void Assembler::read_source(const std::string& text, int file, int depth, int from_stmt) {
    int line = 0;
    size_t b = 0;
    size_t ifs_before = open_ifs.size();
    bool in_macro_before = !defining.empty();
    while (b <= text.size() && !ended) {
        size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        // For "a\nb\n" the lines are a and b; then b stands at the end and the loop stops. An
        // empty line in the middle is still read, because its newline lies before the end of the
        // text.
        if (e == text.size() && b == e) break;  // no empty last line after a final newline
        parse_line(text.substr(b, e - b), file, ++line, depth);
        b = e + 1;
    }
    // What a file opens, it closes.
    int at = from_stmt >= 0 ? from_stmt : static_cast<int>(stmts.size()) - 1;
    // An empty main source has no statements, so nothing can be open.
    if (at < 0) return;
    if (!defining.empty() && !in_macro_before) {
        // Reported at the macro line, because the text ran out while its body was still being
        // collected. Clearing `defining` lets the including file go on as normal source.
        error(defining_stmt, "macro '" + (defining == " " ? std::string("?") : defining) + "' has no endm");
        defining.clear();
    }
    while (open_ifs.size() > ifs_before) {
        error(open_ifs.back(), "if without endif");
        open_ifs.pop_back();
    }
}

// Moves the address to an org's value, or to the address a disassembler
// line shows; false, with the error, when it lies outside the program.
bool Assembler::set_address(int idx, long long value, uint32_t& addr) {
    // The upper limit itself is accepted: an org may stand just past the last address as long as
    // no byte follows. The check in pass1 catches a byte placed there.
    uint32_t lo = banked ? BANK_START : 0, hi = banked ? BANK_END : PROGRAM_END;
    if (value < lo || value > hi) {
        error(idx, "org " + hex(value) + " is outside " + (banked ? "a bank " : "program memory ") + hex(lo) + "-" +
                       hex(hi - 1));
        return false;
    }
    addr = static_cast<uint32_t>(value);
    return true;
}

// Walks the statements once in source order, carrying the current address and bank. Sizes are
// known without operand values, apart from the count of a ds, so each label gets its final address
// here and pass 2 can resolve references in both directions.
void Assembler::pass1() {
    for (const Stmt& s : stmts)
        if (s.kind == Kind::Bank) banked = true;
    uint32_t addr = banked ? BANK_START : opt.base;
    int bank = 0;
    bool base_reported = false;
    bool placed = banked;  // an org, a bank or a disassembler address was seen
    // One entry per open if: whether the lines around it are assembled,
    // whether its condition held, and whether its else was seen.
    struct Branch {
        bool outer;
        bool cond;
        bool in_else;
    };
    std::vector<Branch> branches;
    bool skipped = false;
    // Lines count when the surroundings are assembled and the branch matches the condition. With a
    // true condition the part before else gives true != false and is active; after else it gives
    // true != true and is not.
    auto active = [&] { return branches.empty() || (branches.back().outer && branches.back().cond != branches.back().in_else); };
    for (int i = 0; i < static_cast<int>(stmts.size()); i++) {
        Stmt& s = stmts[i];
        if (s.kind == Kind::If || s.kind == Kind::Else || s.kind == Kind::Endif) {
            s.addr = addr;
            s.bank = bank;
            if (s.kind == Kind::If) {
                // An if inside a part that is left out gets outer = false, so its condition is not
                // evaluated and neither of its branches is assembled.
                Branch b{active(), false, false};
                Value v;
                if (b.outer) {
                    // A condition that cannot be evaluated assembles neither branch.
                    if (!s.args[0].empty() && evaluate(s.args[0], addr, true, i, v)) {
                        b.cond = v.v != 0;
                    } else {
                        b.outer = false;
                    }
                }
                branches.push_back(b);
            } else if (!branches.empty()) {
                if (s.kind == Kind::Endif) {
                    branches.pop_back();
                } else if (branches.back().in_else) {
                    error(i, "second else for one if");
                } else {
                    branches.back().in_else = true;
                }
            }
            continue;
        }
        if (!active()) {
            // Not assembled: nothing it says counts, not even its errors.
            s.skip = true;
            s.size = 0;
            skipped = true;
            continue;
        }
        // The address shown is applied before the label is defined, so a label on such a line gets
        // the address that the disassembler printed.
        if (s.at >= 0) {
            set_address(i, s.at, addr);
            placed = true;
        }
        if (s.kind == Kind::Org || s.kind == Kind::Bank) {
            placed = true;
            Value v;
            // Has to be known now, since the addresses below depend on it. If it fails, the old
            // address stays and the walk goes on.
            if (evaluate(s.args[0], addr, true, i, v)) {
                if (s.kind == Kind::Org) {
                    set_address(i, v.v, addr);
                } else if (v.v < 0 || v.v > 3) {
                    error(i, format("bank %lld does not exist (0..3)", v.v));
                } else {
                    if (opt.base != BANK_START && !base_reported) {
                        error(i, "banks need the base address 0x400, not " + hex(opt.base));
                        base_reported = true;
                    }
                    bank = static_cast<int>(v.v);
                    // A bank line starts again at the first address of its bank, even when the
                    // bank was used before. Code that then lands on earlier bytes is reported by
                    // place.
                    addr = BANK_START;
                }
            }
        }
        s.addr = addr;
        s.bank = bank;
        // Defined before the size is added, so a label stands for the first byte of its own line.
        if (!s.label.empty()) define_label(i, s.label, addr);
        switch (s.kind) {
            case Kind::Db:
                s.size = 0;
                for (const std::string& a : s.args) {
                    // A string counts as its decoded bytes: `"a\n"` takes two. The decoding here
                    // must agree with the one in encode, or the addresses after it would be wrong.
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
                // The count must be known now because it moves the addresses below. The fill byte
                // is left to encode and may therefore use later labels.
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
            case Kind::Set:
                // A set without a value was already reported when the line was read, and
                // evaluating the empty text would add a second error.
                if (!s.bad) set_variable(i, s.args[0], s.args[1], addr);
                break;
            default:
                break;
        }
        // These checks keep the offsets in place inside the image: a statement that fails one is
        // marked bad, and pass 2 leaves it out. `end` is one past the last byte, hence the -1 in
        // the messages.
        if (s.size > 0 && !s.bad) {
            uint32_t end = addr + static_cast<uint32_t>(s.size);
            if (banked) {
                if (end > BANK_END) error(i, format("bank %d is full: ", bank) + hex(addr) + "-" + hex(end - 1) + " runs past 0xbff");
            } else if (addr < opt.base) {
                error(i, "address " + hex(addr) + " is below the base address " + hex(opt.base));
            } else if (end > PROGRAM_END) {
                error(i, "address " + hex(end - 1) + " is past the end of program memory (0xfff)");
            } else if (opt.size > 0 && end - opt.base > static_cast<uint32_t>(opt.size)) {
                // With base 0x400 and size 1024 the last valid address is 0x7ff: a one-byte
                // statement there ends at 0x800, and 0x800 - 0x400 is not more than 1024.
                error(i, "address " + hex(end - 1) + format(" is past the end of the %d-byte image (", opt.size) +
                             hex(opt.base + opt.size - 1) + ")");
            }
        }
        // The address moves on even after an error, so one bad line does not shift the labels
        // below it and cause further messages.
        addr += static_cast<uint32_t>(s.size);
    }
    if (skipped) {
        // Mistakes found while reading were recorded before it was known which branches count, so
        // those on lines left out are removed here.
        errors.erase(std::remove_if(errors.begin(), errors.end(), [&](const Error& e) { return stmts[e.stmt].skip; }),
                     errors.end());
        // Rebuilt from the errors that remain. Otherwise the text of a removed error would
        // suppress an equal one found later.
        error_texts.clear();
        for (const Error& e : errors) error_texts.insert(e.text);
    }
    if (!placed && !opt.base_given) {
        warnings.push_back(opt.file_name +
                           ": warning: no org and no --base: the image starts at address 0x000 "
                           "(a cartridge starts at 0x400: org 0x400 or --base 0x400)");
    }
    // Every equ now gets its value, or its error.
    for (auto& kv : symbols) {
        // This also finds mistakes in equs that no statement uses. It runs after the walk because
        // an equ may refer to labels further down, and by now those have their addresses.
        if (!kv.second.is_equ || kv.second.known) continue;
        long long v;
        std::string err;
        if (!symbol_value(kv.first, false, v, err) && !err.empty() && err.rfind("cannot evaluate", 0) != 0)
            error(kv.second.stmt, err);
    }
}

// Appends the bytes of one statement to out, or returns early on an error. When it succeeds it
// must produce exactly the size that pass 1 assumed, because the addresses are already fixed.
void Assembler::encode(int idx, std::vector<uint8_t>& out) {
    Stmt& s = stmts[idx];
    auto byte_value = [&](const std::string& text, uint8_t& b) {
        Value v;
        if (!evaluate(text, s.addr, false, idx, v)) return false;
        // Signed and unsigned readings are both accepted, so -1 and 255 give the same byte 0xFF,
        // while 256 is an error and is not cut to 0.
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
                const std::string& o = s.operand;
                // In such a line `#10` means 0x10 and not ten. Other operand lengths, such as
                // `#10h`, are read as ordinary expressions.
                if (s.hex_imm && o.size() == 2 && std::isxdigit(static_cast<unsigned char>(o[0])) &&
                    std::isxdigit(static_cast<unsigned char>(o[1]))) {
                    b = static_cast<uint8_t>(std::stoi(o, nullptr, 16));  // as the disassembler prints it
                } else if (!byte_value(o, b)) {
                    return;
                }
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
                bool masked = (v.top == '&' || v.top == '$') && v.v >= 0 && v.v <= 0x7FF;
                const char* what = m == "jmp" ? "jump" : "call";
                if (!masked) {
                    if (v.v < 0 || v.v >= PROGRAM_END) {
                        error(idx, std::string(what) + " target " + hex(v.v) + " is outside program memory 0x000-0xfff");
                        return;
                    }
                    // Bit 11 of the address tells the two halves apart: an instruction at 0x7F0
                    // cannot name 0x810 directly, while one at 0x900 can.
                    uint32_t bank = s.addr & 0x800;
                    if ((static_cast<uint32_t>(v.v) & 0x800) != bank) {
                        error(idx, std::string(what) + " target " + hex(v.v) + " is outside the memory bank " + hex(bank) +
                                       "-" + hex(bank + 0x7FF) + " of the instruction (mask it with & 0x7ff to cross)");
                        return;
                    }
                }
                // Address bits 8 to 10 go into the top three bits of the opcode. `jmp 0x5A3` gives
                // 0x04 | (5 << 5) = 0xA4 and then 0xA3.
                out.push_back(static_cast<uint8_t>(op | (((v.v >> 8) & 7) << 5)));
                out.push_back(static_cast<uint8_t>(v.v & 0xFF));
                return;
            }
            // Conditional jumps replace the low byte of the address after the
            // instruction: the target must share that address's page.
            bool masked = (v.top == '&' || v.top == '$') && v.v >= 0 && v.v <= 0xFF;
            // The instruction is two bytes long, so the next address is addr + 2. At 0x4FE that is
            // 0x500, so the target must lie in 0x500-0x5FF although the jump itself stands in the
            // page before. djnz comes through here as well.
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
        case Kind::Ill: {
            Value v;
            if (!evaluate(s.operand, s.addr, false, idx, v)) return;
            // The range is checked by the same call: a value outside a byte is not in the list,
            // and the message then leaves out the hint about instructions.
            if (!undefined_opcode(v.v)) {
                error(idx, "ill " + s.operand + " is not an undefined opcode" +
                               (v.v >= 0 && v.v <= 255 ? " (it is an instruction: write it as one, or use db)" : ""));
                return;
            }
            out.push_back(static_cast<uint8_t>(v.v));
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
                // As with bytes, both readings are accepted, so -1 and 65535 store the same word.
                if (v.v < -32768 || v.v > 65535) {
                    error(idx, format("value %lld does not fit a word (-32768..65535)", v.v));
                    return;
                }
                // Low byte first: `dw 0x1234` stores 34 12.
                out.push_back(static_cast<uint8_t>(v.v & 0xFF));
                out.push_back(static_cast<uint8_t>((v.v >> 8) & 0xFF));
            }
            return;
        case Kind::Ds: {
            // The fill from the options applies unless the line gives its own.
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
    // The whole range is checked before anything is written, so a statement that overlaps another
    // leaves the image and the owners as they were.
    for (size_t k = 0; k < s.bytes.size(); k++) {
        uint32_t a = s.addr + static_cast<uint32_t>(k);
        // In a banked image the banks lie one after another, so address BANK_START + 0x10 in bank
        // 2 is at 2 * BANK_SIZE + 0x10. Otherwise offset 0 is the base address.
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
        // One more than the index, so that 0 can mean a free byte even though the first statement
        // has index 0.
        owner[off] = idx + 1;
        image[off] = s.bytes[k];
    }
    return true;
}

void Assembler::pass2(std::vector<uint8_t>& image, std::vector<int>& owner) {
    for (int i = 0; i < static_cast<int>(stmts.size()); i++) {
        // Statements without bytes, such as equ, set or a line with just a label, have nothing to
        // encode. Bad ones may have an address outside the image and must not reach place.
        if (stmts[i].bad || stmts[i].size == 0) continue;
        std::vector<uint8_t> out;
        encode(i, out);
        // Tested again because encode may have found an error after it had already produced some
        // bytes.
        if (stmts[i].bad) continue;
        stmts[i].bytes = out;
        place(i, image, owner);
    }
}

// The listing: per line its address, up to four bytes, the line number and
// the source; a line from a macro is marked + after its number, a line an
// if leaves out -. Each error follows the line it is about, and a line
// "--- FILE" marks each change of source file.
std::string Assembler::listing() const {
    std::string L;
    int file = 0;
    size_t next_error = 0;
    for (size_t n = 0; n < stmts.size(); n++) {
        const Stmt& s = stmts[n];
        if (s.file != file) {
            L += "--- " + files[s.file] + "\n";
            file = s.file;
        }
        // Two labels on one line are two statements of the same line: shown once.
        bool repeat = n + 1 < stmts.size() && stmts[n + 1].file == s.file && stmts[n + 1].line == s.line &&
                      stmts[n + 1].source == s.source && s.macro.empty() && stmts[n + 1].macro.empty() && s.bytes.empty();
        // The copy made for an extra label has no bytes and is followed by a statement with the
        // same file, line and text. The copy is left out and the last statement prints the line.
        if (!repeat) {
            auto at = [&](uint32_t a) { return banked ? format("%d:%04x", s.bank, a) : format("%04x", a); };
            bool placed = !s.skip && (!s.bytes.empty() || s.kind == Kind::Org || !s.label.empty() || s.at >= 0);
            char mark = s.skip ? '-' : s.macro.empty() ? ' ' : '+';
            size_t k = 0;
            // Runs at least once, so lines without bytes are printed too. Six bytes take two rows:
            // four next to the source, then two on a row of their own whose address is 4 higher.
            do {
                std::string bytes;
                std::string addr = placed ? at(s.addr + static_cast<uint32_t>(k)) : "";
                bool first = k == 0;
                for (size_t c = 0; c < 4 && k < s.bytes.size(); c++, k++) bytes += format("%02x ", s.bytes[k]);
                if (first) {
                    L += format("%-7s %-12s %5d%c %s\n", addr.c_str(), bytes.c_str(), s.line, mark, s.source.c_str());
                } else {
                    L += format("%-7s %s\n", addr.c_str(), trim(bytes).c_str());
                }
            } while (k < s.bytes.size());
        }
        // Needs the errors sorted by statement, which run does before it asks for the listing.
        // Using <= also brings out the errors of a statement whose own row was left out as a
        // repeat.
        while (next_error < errors.size() && errors[next_error].stmt <= static_cast<int>(n))
            L += "*** " + errors[next_error++].text + "\n";
    }
    return L;
}

// The symbol file: "[B:]ADDRESS NAME KIND" per label and per equ whose
// value is 0..0xffff, the address in four lower-case hex digits, by address
// and, at one address, in the order of the source. KIND is "code" for a
// label and "const" for an equ; a label inside the cartridge window of a
// banked image carries its bank as "B:". Variables (= and set) have no
// single value and are left out.
std::string Assembler::symbol_file() {
    struct Entry {
        long long value;
        int stmt;
        std::string name;
        bool is_equ;
    };
    std::vector<Entry> list;
    for (auto& kv : symbols) {
        Symbol& sym = kv.second;
        if (sym.is_set) continue;
        long long v;
        std::string err;
        // Pass 1 has already evaluated the equs, so this normally returns the stored value. One
        // that has none is left out.
        if (sym.is_equ && !symbol_value(kv.first, false, v, err)) continue;
        v = sym.value;
        if (v < 0 || v > 0xFFFF) continue;
        list.push_back({v, sym.stmt, kv.first, sym.is_equ});
    }
    // The map delivers the names in alphabetical order. The statement number settles equal
    // addresses, so the output does not depend on how the sort treats ties.
    std::sort(list.begin(), list.end(),
              [](const Entry& a, const Entry& b) { return a.value != b.value ? a.value < b.value : a.stmt < b.stmt; });
    std::string out;
    for (const Entry& e : list) {
        const bool in_bank = banked && !e.is_equ && e.value >= BANK_START && e.value < BANK_END;
        if (in_bank) out += format("%d:", stmts[e.stmt].bank);
        out += format("%04llx %s %s\n", e.value, e.name.c_str(), e.is_equ ? "const" : "code");
    }
    return out;
}

Result Assembler::run(const std::string& source) {
    Result r;
    // 0 means that no size was asked for and the length follows from the program.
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
    // The image starts at the largest size it can need, filled with the fill byte, and is cut to
    // its length at the end. place can therefore write without growing it.
    size_t cap = banked ? 4 * BANK_SIZE : PROGRAM_END;
    std::vector<uint8_t> image(cap, opt.fill);
    std::vector<int> owner(cap, 0);
    pass2(image, owner);

    size_t length = 0;
    if (banked) {
        int top = 0;
        for (const Stmt& s : stmts)
            if (s.kind == Kind::Bank) top = std::max(top, s.bank);
        // The count is rounded up: a program whose highest bank is 2 still makes an image of four
        // banks.
        r.banks = top == 0 ? 1 : top == 1 ? 2 : 4;  // a cartridge has 1, 2 or 4 banks
        length = static_cast<size_t>(r.banks) * BANK_SIZE;
        // Compared only when nothing else went wrong, because after an error the bank lines may
        // not have given the banks the program means.
        if (opt.size != 0 && static_cast<size_t>(opt.size) != length && errors.empty()) {
            r.errors.push_back(opt.file_name + format(": size %d does not match the %d banks of the program (%zu bytes)",
                                                      opt.size, r.banks, length));
        }
    } else if (opt.size != 0) {
        length = static_cast<size_t>(opt.size);
    } else {
        // The image ends at the last byte that a statement wrote, so gaps inside it keep the fill
        // byte and an org at the end adds nothing.
        for (size_t k = 0; k < cap; k++)
            if (owner[k]) length = k + 1;
    }

    std::stable_sort(errors.begin(), errors.end(),
                     [](const Error& a, const Error& b) { return a.stmt != b.stmt ? a.stmt < b.stmt : a.seq < b.seq; });
    for (const Error& e : errors) r.errors.push_back(e.text);

    r.warnings = warnings;
    // Made for a failed run as well, so that the errors can be read next to their lines. It has to
    // come after the sort above.
    if (opt.listing) r.listing = listing();
    if (r.errors.empty()) r.symbols = symbol_file();

    // The listing, the warnings and the errors are returned without bytes, and ok keeps the value
    // it had in the new Result.
    if (!r.errors.empty()) return r;
    image.resize(length);
    r.bytes = std::move(image);
    r.ok = true;
    return r;
}

}  // namespace

bool parse_number(const std::string& text, long long& value) {
    // The first character must be a digit, which keeps numbers apart from names: `0ah` is ten,
    // while `ah` is a symbol. On failure value is not written.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    std::string t = lower(text);
    int radix = 10;
    std::string digits = t;
    auto all = [](const std::string& s, const char* set) {
        return !s.empty() && s.find_first_not_of(set) == std::string::npos;
    };
    // The order of the tests settles the ambiguous spellings. `0x1b` is hex although it ends in b,
    // and `0b1h` is the hex number 0xb1 because the h is looked at before the 0b. `101b` is 5, but
    // `12b` has a digit that is not binary, falls through to decimal and is refused.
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
        // Tested after every digit, so v holds at most 32 bits before the next step and the 64-bit
        // product cannot wrap, however long the text is.
        if (v > 0xFFFFFFFFULL) return false;  // far beyond anything the 8048 can use
    }
    value = static_cast<long long>(v);
    return true;
}

Result assemble(const std::string& source, const Options& options) {
    // A new Assembler for each call, so no symbols, macros or errors carry over from one source to
    // the next.
    Assembler a(options);
    return a.run(source);
}

}  // namespace asm48
