// The condition language: a lexer and a recursive-descent parser that emit
// steps for a small stack machine, and the machine that runs them.
#include "condition.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "regs.h"
#include "symbols.h"

namespace {

// PUSH and REG add one value to the stack, LOAD and NOT replace the top one, and the rest take the
// right operand off and overwrite the left with 0 or 1.
enum Code : uint8_t { PUSH, REG, LOAD, NOT, EQ, NE, LT, GT, LE, GE, AND, OR };

constexpr int STACK = CONDITION_OPS;  // no program pushes more than it has steps

enum class Tok : uint8_t { End, Number, Name, Op };

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Each grammar method expects the current token to be the first of its construct and leaves the
// first token after it. Operands are emitted before their operator, so x[10] == 3 becomes PUSH 10
// (hex), LOAD, PUSH 3, EQ. A false return means error is set, and callers pass it straight up.
struct Parser {
    explicit Parser(const char* text) : p(text) {}
    const char* p;          // next character
    Tok tok = Tok::End;     // the current token
    const char* start = nullptr;
    size_t len = 0;
    std::string last;       // the token before the current one, for "after"
    Condition out;
    std::string error;

    std::string text() const { return std::string(start, len); }

    // Keeps the first message only, and returns false so that a caller can fail and return in one
    // statement.
    bool fail(const std::string& why) {
        if (error.empty()) error = why;
        return false;
    }
    // What stands where something else was expected.
    bool fail_here(const char* wanted) {
        if (tok == Tok::End) {
            if (last.empty()) return fail(std::string(wanted) + " after 'if'");
            return fail(std::string(wanted) + " after '" + last + "'");
        }
        return fail(std::string(wanted) + " at '" + text() + "'");
    }

    bool next() {
        // Before the first token start is null and there is nothing to remember; last then stays
        // empty, which fail_here reports as "after 'if'".
        if (tok != Tok::End || start) last = text();
        while (*p == ' ' || *p == '\t') p++;
        start = p;
        if (!*p) {
            tok = Tok::End;
            len = 0;
            return true;
        }
        // Trailing letters are taken too, so 12zz is one token that number() rejects whole. A hex
        // value must begin with a digit: ff is read as a name, 0ff or 0xff as a number.
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            while (std::isalnum(static_cast<unsigned char>(*p))) p++;
            tok = Tok::Number;
        } else if (name_start(*p)) {
            while (name_char(*p)) p++;
            tok = Tok::Name;
        } else {
            // Pairs are tried before single characters, or <= would be split at the <.
            static const char* const TWO[] = {"==", "!=", "<=", ">=", "&&", "||"};
            tok = Tok::Op;
            for (const char* t : TWO) {
                if (p[0] == t[0] && p[1] == t[1]) {
                    p += 2;
                    len = 2;
                    return true;
                }
            }
            // A lone =, & or | ends up here as well. *p is not the terminator, which strchr would
            // also find.
            if (!std::strchr("<>!()[]", *p)) {
                len = 1;
                // One byte, shown as \xNN when it is no printable character.
                const unsigned char c = static_cast<unsigned char>(*p);
                if (c < 0x20 || c >= 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    return fail(std::string("unexpected '") + hex + "'");
                }
                return fail("unexpected '" + text() + "'");
            }
            p++;
        }
        len = static_cast<size_t>(p - start);
        return true;
    }
    // Comparing the length keeps < from matching a <= token.
    bool is(const char* op) const { return tok == Tok::Op && len == std::strlen(op) && !std::strncmp(start, op, len); }

    bool emit(uint8_t code, uint8_t arg = 0, uint32_t value = 0) {
        if (out.count == CONDITION_OPS) return fail("the condition is too long");
        out.ops[out.count++] = Condition::Op{code, arg, value};
        return true;
    }

    bool number() {
        const char* d = start;
        size_t n = len;
        if (n > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X')) {
            d += 2;
            n -= 2;
        }
        uint32_t v = 0;
        // Digits count from the first nonzero one, so leading zeros are free: 0x0000000001 passes,
        // while 0x100000000 has nine and is refused before its wrapped value could be emitted.
        size_t significant = 0;
        for (size_t i = 0; i < n; i++) {
            const unsigned char c = static_cast<unsigned char>(d[i]);
            if (!std::isxdigit(c)) return fail("'" + text() + "' is not a hex number");
            if (v || c != '0') significant++;
            v = v * 16 + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        if (significant > 8) return fail("'" + text() + "' is past 32 bits");
        return emit(PUSH, 0, v) && next();
    }

    bool name() {
        Reg r;
        const std::string word = text();
        // These three names always mean a memory space, and registers are tried before symbols, so
        // a label with such a name can't be reached. A label is fixed to its address at compile
        // time; a register is read at each check.
        if (len == 1 && (word == "i" || word == "x" || word == "v")) {
            const Space space = word == "i" ? Space::Internal : word == "x" ? Space::External : Space::Vdc;
            if (!next()) return false;
            if (!is("[")) return fail_here(("expected '[' (" + word + "[ADDRESS])").c_str());
            if (!next() || !expression()) return false;
            if (!is("]")) return fail_here("expected ']'");
            // The address expression has already left its value on the stack, so LOAD needs only
            // the space, and nesting such as i[i[0]] works.
            return emit(LOAD, static_cast<uint8_t>(space)) && next();
        }
        if (reg_by_name(start, len, r)) return emit(REG, static_cast<uint8_t>(r)) && next();
        SymbolInfo info;
        if (find_symbol(word.c_str(), info)) return emit(PUSH, 0, info.addr) && next();
        return fail("'" + word + "' is neither a register nor a label");
    }

    bool primary() {
        if (tok == Tok::Number) return number();
        if (tok == Tok::Name) return name();
        if (is("(")) {
            if (!next() || !expression()) return false;
            if (!is(")")) return fail_here("expected ')'");
            return next();
        }
        // Binds tighter than a relation: !a == b compares !a with b.
        if (is("!")) {
            if (!next() || !primary()) return false;
            return emit(NOT);
        }
        return fail_here("expected a value");
    }

    // Takes one relation at most. In a == b == c the second == is left over and ends in an error.
    bool comparison() {
        if (!primary()) return false;
        static const struct {
            const char* op;
            Code code;
        } RELATIONS[] = {{"==", EQ}, {"!=", NE}, {"<=", LE}, {">=", GE}, {"<", LT}, {">", GT}};
        for (const auto& rel : RELATIONS) {
            if (!is(rel.op)) continue;
            if (!next() || !primary()) return false;
            return emit(rel.code);
        }
        return true;
    }

    // Sits below expression(), so && binds tighter than ||: a || b && c emits a, b, c, AND, OR.
    bool conjunction() {
        if (!comparison()) return false;
        while (is("&&")) {
            if (!next() || !comparison() || !emit(AND)) return false;
        }
        return true;
    }

    bool expression() {
        if (!conjunction()) return false;
        while (is("||")) {
            if (!next() || !conjunction() || !emit(OR)) return false;
        }
        return true;
    }
};

}  // namespace

// On failure only error is written; out keeps its old content. Empty text is an error too, not a
// condition that always holds.
bool compile_condition(const char* text, Condition& out, std::string& error) {
    Parser ps(text);
    // Checked before parsing, which also bounds the recursion, and it leaves room for the
    // terminator in the copy below.
    if (std::strlen(text) >= CONDITION_TEXT) {
        error = "the condition is too long";
        return false;
    }
    // A complete expression followed by another token, as in 1 2, is refused here; fail() returns
    // false, so its negation enters the branch.
    if (!ps.next() || !ps.expression() || (ps.tok != Tok::End && !ps.fail("unexpected '" + ps.text() + "'"))) {
        error = ps.error;
        return false;
    }
    std::strcpy(ps.out.text, text);
    out = ps.out;
    return true;
}

// Relies on a program from compile_condition: there are no checks for stack underflow.
bool condition_holds(const Condition& c) {
    if (c.count == 0) return true;
    uint32_t stack[STACK];
    int n = 0;
    for (int i = 0; i < c.count; i++) {
        const Condition::Op& op = c.ops[i];
        switch (op.code) {
            case PUSH: stack[n++] = op.value; break;
            case REG: stack[n++] = reg_read(static_cast<Reg>(op.arg)); break;
            case LOAD: stack[n - 1] = space_read(static_cast<Space>(op.arg), stack[n - 1]); break;
            case NOT: stack[n - 1] = !stack[n - 1]; break;
            default: {
                // The right operand is on top: 3 < 5 pops b = 5 and overwrites a = 3 with 1.
                // Comparisons are unsigned, and both sides of AND and OR have already been
                // evaluated.
                const uint32_t b = stack[--n];
                uint32_t& a = stack[n - 1];
                switch (op.code) {
                    case EQ: a = a == b; break;
                    case NE: a = a != b; break;
                    case LT: a = a < b; break;
                    case GT: a = a > b; break;
                    case LE: a = a <= b; break;
                    case GE: a = a >= b; break;
                    case AND: a = a && b; break;
                    case OR: a = a || b; break;
                }
            }
        }
    }
    // One value remains, and any nonzero one holds, so a bare register name tests for nonzero.
    return stack[0] != 0;
}
