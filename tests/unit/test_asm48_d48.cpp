// An independent check of the assembler: every defined 8048 opcode, with
// varied operands, assembled by asm48 and read back by the d48 disassembler
// (Debian package d52). Both must agree on the length, the mnemonic and the
// operands of every instruction.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "asm48.h"
#include "test_machine.h"

namespace {

// One instruction of the generated program: its text and its address as
// the 8048's instruction lengths place it.
struct Insn {
    std::string text;
    uint32_t addr;
};

// Opcodes with no instruction in the 8048 set.
const std::set<int> UNDEFINED = {0x01, 0x06, 0x0B, 0x22, 0x33, 0x38, 0x3B, 0x63, 0x66, 0x73, 0x82, 0x87, 0x8B,
                                 0x9B, 0xA2, 0xA6, 0xB7, 0xC0, 0xC1, 0xC2, 0xC3, 0xD6, 0xE0, 0xE1, 0xE2, 0xF3};

std::string fmt(const char* f, int a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, a);
    return buf;
}

// Builds the program: every instruction form, with immediates, registers,
// ports and targets varied. Targets are numbers, so the expected operand is
// in the text itself. Lengths: 2 bytes with an immediate or a target, else 1.
std::vector<Insn> program(uint32_t start) {
    std::vector<std::string> forms;
    for (int r = 0; r < 8; r++) {
        for (const char* f : {"add a,r%d", "addc a,r%d", "anl a,r%d", "orl a,r%d", "xrl a,r%d", "mov a,r%d",
                              "mov r%d,a", "mov r%d,#I", "xch a,r%d", "inc r%d", "dec r%d", "djnz r%d,T"})
            forms.push_back(fmt(f, r));
    }
    for (int i = 0; i < 2; i++) {
        for (const char* f : {"add a,@r%d", "addc a,@r%d", "anl a,@r%d", "orl a,@r%d", "xrl a,@r%d", "mov a,@r%d",
                              "mov @r%d,a", "mov @r%d,#I", "xch a,@r%d", "xchd a,@r%d", "inc @r%d", "movx a,@r%d",
                              "movx @r%d,a"})
            forms.push_back(fmt(f, i));
    }
    for (int p = 4; p < 8; p++) {
        for (const char* f : {"movd a,p%d", "movd p%d,a", "orld p%d,a", "anld p%d,a"}) forms.push_back(fmt(f, p));
    }
    for (int b = 0; b < 8; b++) forms.push_back(fmt("jb%d T", b));
    for (int page = 0; page < 8; page++) {
        forms.push_back(fmt("jmp J%d", page));
        forms.push_back(fmt("call J%d", page));
    }
    for (const char* f :
         {"add a,#I",  "addc a,#I", "anl a,#I",   "orl a,#I",   "xrl a,#I",   "mov a,#I",  "anl bus,#I", "anl p1,#I",
          "anl p2,#I", "orl bus,#I", "orl p1,#I", "orl p2,#I",  "clr a",      "clr c",     "clr f0",     "clr f1",
          "cpl a",     "cpl c",     "cpl f0",     "cpl f1",     "da a",       "dec a",     "inc a",      "dis i",
          "dis tcnti", "en i",      "en tcnti",   "ent0 clk",   "in a,p1",    "in a,p2",   "ins a,bus",  "jc T",
          "jf0 T",     "jf1 T",     "jmpp @a",    "jnc T",      "jni T",      "jnt0 T",    "jnt1 T",     "jnz T",
          "jt0 T",     "jt1 T",     "jtf T",      "jz T",       "mov a,psw",  "mov a,t",   "mov psw,a",  "mov t,a",
          "movp a,@a", "movp3 a,@a", "nop",       "outl bus,a", "outl p1,a",  "outl p2,a", "ret",        "retr",
          "rl a",      "rlc a",     "rr a",       "rrc a",      "sel mb0",    "sel mb1",   "sel rb0",    "sel rb1",
          "stop tcnt", "strt cnt",  "strt t",     "swap a"})
        forms.push_back(f);

    std::vector<Insn> out;
    uint32_t addr = start;
    int k = 0;
    for (const std::string& f : forms) {
        k++;
        int varied = (k * 37 + 5) & 0xFF;
        std::string t = f;
        size_t at;
        bool two = false;
        if ((at = t.find('I')) != std::string::npos) {
            t.replace(at, 1, fmt("0x%02x", varied));
            two = true;
        } else if ((at = t.find('T')) != std::string::npos) {
            // d48 takes the page of a conditional jump from its opcode's
            // address, where the CPU takes the page of the next address; they
            // differ only for an opcode in a page's last two bytes, which
            // the assembler's own tests cover. Keep such jumps off the edge
            // (with CLR A: d48 drops 0x00 and 0xff bytes that follow a jump).
            if ((addr & 0xFF) >= 0xFE) {
                out.push_back({"clr a", addr});
                addr += 1;
                if ((addr & 0xFF) == 0xFF) {
                    out.push_back({"clr a", addr});
                    addr += 1;
                }
            }
            // In the page of the address after the instruction.
            t.replace(at, 1, fmt("0x%03x", static_cast<int>(((addr + 2) & 0xF00) | static_cast<uint32_t>(varied))));
            two = true;
        } else if ((at = t.find('J')) != std::string::npos) {
            int page = t[at + 1] - '0';
            t.replace(at, 2, fmt("0x%03x", (page << 8) | varied));
            two = true;
        }
        out.push_back({t, addr});
        addr += two ? 2 : 1;
    }
    return out;
}

// Lower case, no blanks, d48's labels (X0123) as numbers, and every number
// written as 0x<hex>, so that only the meaning of the text is compared.
std::string normalise(const std::string& s) {
    std::string t;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string out;
    for (size_t i = 0; i < t.size();) {
        bool boundary = i == 0 || !(std::isalnum(static_cast<unsigned char>(t[i - 1])) || t[i - 1] == '_');
        if (boundary && t[i] == 'x' && i + 5 <= t.size() &&
            std::all_of(t.begin() + static_cast<long>(i) + 1, t.begin() + static_cast<long>(i) + 5,
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) &&
            (i + 5 == t.size() || !std::isalnum(static_cast<unsigned char>(t[i + 5])))) {
            out += fmt("0x%x", static_cast<int>(std::strtol(t.substr(i + 1, 4).c_str(), nullptr, 16)));
            i += 5;
        } else if (boundary && std::isdigit(static_cast<unsigned char>(t[i]))) {
            size_t e = i;
            while (e < t.size() && std::isalnum(static_cast<unsigned char>(t[e]))) e++;
            out += fmt("0x%x", static_cast<int>(std::strtol(t.substr(i, e - i).c_str(), nullptr, 0)));
            i = e;
        } else {
            out += t[i++];
        }
    }
    return out;
}

// One line of d48's listing: "[label:] mnemonic operands ; AAAA - bb bb ...".
struct Listed {
    uint32_t addr;
    std::vector<int> bytes;
    std::string text;
};

std::vector<Listed> read_d48(const std::string& path) {
    std::vector<Listed> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t semi = line.find(';');
        if (semi == std::string::npos) continue;
        std::string code = line.substr(0, semi), comment = line.substr(semi + 1);
        unsigned addr;
        int used = 0;
        if (std::sscanf(comment.c_str(), " %4x - %n", &addr, &used) != 1 || used == 0) continue;
        Listed l;
        l.addr = addr;
        std::istringstream bytes(comment.substr(static_cast<size_t>(used)));
        std::string b;
        while (bytes >> b && b.size() == 2 && std::isxdigit(static_cast<unsigned char>(b[0])) &&
               std::isxdigit(static_cast<unsigned char>(b[1]))) {
            l.bytes.push_back(static_cast<int>(std::strtol(b.c_str(), nullptr, 16)));
            if (bytes.peek() == '\t') break;  // the ASCII column follows a tab
        }
        size_t colon = code.find(':');
        if (colon != std::string::npos) code = code.substr(colon + 1);
        l.text = code;
        out.push_back(l);
    }
    return out;
}

// d48 separates mnemonic and operands by a tab; the assembler's text by a
// blank. Compare "mnemonic|operands".
std::string split_form(const std::string& text) {
    std::string t = text;
    size_t b = t.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    t = t.substr(b);
    size_t e = t.find_first_of(" \t");
    std::string mnem = t.substr(0, e);
    std::string ops = e == std::string::npos ? "" : t.substr(e);
    return normalise(mnem) + "|" + normalise(ops);
}

TEST(Asm48D48, DisassemblerReadsBackEveryOpcode) {
    ASSERT_EQ(std::system("command -v d48 >/dev/null 2>&1"), 0) << "d48 is missing: scripts/setup.sh installs d52";

    const uint32_t start = 0x100;
    std::vector<Insn> insns = program(start);
    std::string src = "        org 0x100\n";
    for (const Insn& i : insns) src += "        " + i.text + "\n";
    asm48::Options o;
    o.file_name = "all.asm";
    asm48::Result r = asm48::assemble(src, o);
    ASSERT_TRUE(r.ok) << r.errors[0];

    char tmpl[] = "/tmp/asm48d48XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::system(("rm -rf " + dir).c_str()); }
    } cleanup{dir};
    {
        std::ofstream bin(dir + "/all.bin", std::ios::binary);
        bin.write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
    }
    ASSERT_EQ(std::system(("cd " + dir + " && d48 -b -d -n all >d48.log 2>&1").c_str()), 0);
    std::vector<Listed> listed = read_d48(dir + "/all.d48");

    // d48 starts at 0; the zero bytes before 0x100 read as NOPs.
    std::vector<Listed> code;
    for (const Listed& l : listed)
        if (l.addr >= start) code.push_back(l);
    ASSERT_EQ(code.size(), insns.size()) << "d48 split the image into a different number of instructions";

    std::set<int> opcodes;
    for (size_t n = 0; n < insns.size(); n++) {
        const Insn& want = insns[n];
        const Listed& got = code[n];
        SCOPED_TRACE(want.text);
        EXPECT_EQ(got.addr, want.addr);
        size_t length = (n + 1 < code.size() ? code[n + 1].addr : r.bytes.size()) - got.addr;
        EXPECT_EQ(length, got.bytes.size());
        ASSERT_FALSE(got.bytes.empty());
        // The image bytes at that address are the ones d48 shows.
        for (size_t b = 0; b < got.bytes.size(); b++) EXPECT_EQ(got.bytes[b], r.bytes[got.addr + b]);
        EXPECT_EQ(split_form(got.text), split_form(want.text));
        opcodes.insert(got.bytes[0]);
    }
    // Every defined opcode once at least, and no undefined one.
    for (int op = 0; op < 256; op++) {
        SCOPED_TRACE(op);
        EXPECT_EQ(opcodes.count(op), UNDEFINED.count(op) ? 0u : 1u);
    }
}

}  // namespace
