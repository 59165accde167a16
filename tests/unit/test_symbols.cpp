// The symbol file reader: what a good file gives both ways, and what a bad
// line says and leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "debug.h"
#include "test_machine.h"
#include "symbols.h"

namespace {

// A symbol file in a temporary folder, removed with the object.
class SymbolFile {
public:
    explicit SymbolFile(const std::string& text) {
        char tmpl[] = "/tmp/zorvic-sym-XXXXXX";
        const int fd = mkstemp(tmpl);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        path_ = tmpl;
    }
    ~SymbolFile() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class SymbolsTest : public testing::Test {
protected:
    void SetUp() override { clear_symbols(); }
    void TearDown() override { clear_symbols(); }

    // Loads text; returns what the reader printed.
    static std::string load(const std::string& text, bool expect_ok) {
        SymbolFile f(text);
        bool ok = false;
        const std::string out = capture_stdout([&] { ok = load_symbols(f.path().c_str()); });
        EXPECT_EQ(ok, expect_ok) << out;
        return out;
    }
};

// Unsorted, mixed forms of hex, comments and blank lines, two names at one
// address (the first in the file is the one shown), CRLF line ends and a
// last line with no line end.
TEST_F(SymbolsTest, AGoodFileAnswersBothWays) {
    EXPECT_EQ(load("; made by hand\n"
                   "040c wait\n"
                   "\n"
                   "# another comment\n"
                   "  0x400\tstart  \n"
                   "0400 entry\n"
                   "00A0 VDC_CONTROL\r\n"
                   "ffff top",
                   true),
              "");
    EXPECT_TRUE(symbols_loaded());
    struct Case {
        uint16_t addr;
        const char* name;  // null: no label there
    };
    constexpr Case BY_ADDRESS[] = {
        {0x400, "start"}, {0x40C, "wait"}, {0xA0, "VDC_CONTROL"}, {0xFFFF, "top"}, {0x401, nullptr}, {0, nullptr},
    };
    for (const Case& c : BY_ADDRESS) {
        SCOPED_TRACE(c.addr);
        const char* got = symbol_at(c.addr);
        if (c.name) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.name);
            uint16_t back = 0;
            EXPECT_TRUE(symbol_value(c.name, back));
            EXPECT_EQ(back, c.addr);
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
    uint16_t a = 0;
    EXPECT_TRUE(symbol_value("entry", a));
    EXPECT_EQ(a, 0x400);
    EXPECT_FALSE(symbol_value("Start", a));  // names are case-sensitive
    EXPECT_FALSE(symbol_value("nothing", a));
}

TEST_F(SymbolsTest, ABadLineNamesTheFileAndLineAndLoadsNothing) {
    struct Case {
        const char* why;
        std::string text;
        int line;
        const char* problem;
    };
    using namespace std::string_literals;  // the cases with a NUL byte in them
    const Case CASES[] = {
        {"a name with no address", "0400 start\nloop\n", 2, "'loop' has no address before it"},
        {"the fields swapped", "start 0400\n", 1, "'start' is not an address (hex, at most ffff)"},
        {"past 16 bits", "\n10000 far\n", 2, "'10000' is not an address (hex, at most ffff)"},
        {"a bare 0x", "0x start\n", 1, "'0x' is not an address (hex, at most ffff)"},
        {"an address with no name", "0400 start\n; fine\n040c\n", 3, "address 040c has no name after it"},
        {"a third field", "0400 start here\n", 1, "more than an address and a name"},
        {"a name twice", "0400 start\n0402 start\n", 2, "'start' is defined twice"},
        {"a name twice, far apart", "0400 start\n0401 a\n0402 b\n0403 c\n0404 start\n", 5, "'start' is defined twice"},
        // A control byte would cut the name (NUL) or reach the terminal
        // (ESC); the message shows each one escaped.
        {"a NUL in a name", "0400 start\n0402 ab\0cd\n"s, 2, "the name 'ab\\x00cd' holds a control byte"},
        {"an escape in a name", "0400 a\x1b[2Jb\n", 1, "the name 'a\\x1b[2Jb' holds a control byte"},
        {"an escape in the address", "04\x1b[0m00 start\n", 1, "'04\\x1b[0m00' is not an address (hex, at most ffff)"},
        {"an escape alone", "\x1b[2J\n", 1, "'\\x1b[2J' has no address before it"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.why);
        load("0100 before\n", true);
        SymbolFile f(c.text);
        bool ok = true;
        const std::string out = capture_stdout([&] { ok = load_symbols(f.path().c_str()); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "Bad symbol file " + f.path() + ", line " + std::to_string(c.line) + ": " + c.problem + "\n");
        // Nothing of the bad file, and nothing of the one before it.
        EXPECT_FALSE(symbols_loaded());
        EXPECT_EQ(symbol_at(0x400), nullptr);
        EXPECT_EQ(symbol_at(0x100), nullptr);
    }
}

// What the assembler writes for the bundled programs is what the reader
// takes: every file loads, and a label of each is found where the listing
// puts it.
TEST_F(SymbolsTest, TheBuildsSymbolFilesLoad) {
    struct Case {
        const char* file;
        const char* name;
        uint16_t addr;
    };
    constexpr Case CASES[] = {
        {"demo.sym", "main", 0x411},
        {"zorvicrom.sym", "bios_wait_vbl", 0x002},
        {"tests/hello.sym", nullptr, 0},
        {"tests/input.sym", nullptr, 0},
        {"tests/picture.sym", nullptr, 0},
        {"tests/sound.sym", nullptr, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.file);
        bool ok = false;
        const std::string out = capture_stdout([&] { ok = load_symbols(rom_path(c.file).c_str()); });
        EXPECT_TRUE(ok) << out;
        EXPECT_EQ(out, "");
        EXPECT_TRUE(symbols_loaded());
        if (!c.name) continue;
        uint16_t a = 0;
        EXPECT_TRUE(symbol_value(c.name, a));
        EXPECT_EQ(a, c.addr);
    }
}

// Labels have no length limit: the debugger prints them whole, and the
// buffer form reports the length a cut text needed.
TEST_F(SymbolsTest, LongLabelsArePrintedWhole) {
    reset_machine();
    const std::string here(200, 'h'), there(150, 't');
    load("0400 " + here + "\n0405 " + there + "\n", true);
    load_program({0x84, 0x05}, 0x400);  // JMP $405
    const std::string want = here + ":\n0400: 84,05  JMP $405 ; " + there + "\n";
    int bytes = 0;
    EXPECT_EQ(capture_stdout([&] { bytes = disasm(0x400); }), want);
    EXPECT_EQ(bytes, 2);
    char line[DISASM_LINE_MAX];
    size_t needed = 0;
    EXPECT_EQ(disasm_line(0x400, line, sizeof line, &needed), 2);
    EXPECT_EQ(needed, want.size());
    EXPECT_EQ(std::string(line), want.substr(0, sizeof line - 1));
}

TEST_F(SymbolsTest, AMissingFileSaysSo) {
    bool ok = true;
    const std::string out = capture_stdout([&] { ok = load_symbols("/nonexistent/zorvic.sym"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "Could not read the symbol file /nonexistent/zorvic.sym: No such file or directory\n");
}

// Only a regular file is read, and never past 16 MB: a FIFO would block the
// start for ever and /dev/zero fill the memory.
TEST_F(SymbolsTest, WhatIsNotARegularFileIsRefused) {
    char pattern[] = "/tmp/zorvic-sym-dir.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, fifo = dir + "/fifo", huge = dir + "/huge.sym";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    FILE* f = std::fopen(huge.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(truncate(huge.c_str(), (off_t{16} << 20) + 1), 0);
    const struct {
        std::string path, why;
    } cases[] = {
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {dir, "it is a folder"},
        {huge, "larger than 16 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        bool ok = true;
        const std::string out = capture_stdout([&] { ok = load_symbols(c.path.c_str()); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "Could not read the symbol file " + c.path + ": " + c.why + "\n");
        EXPECT_FALSE(symbols_loaded());
    }
    unlink(fifo.c_str());
    unlink(huge.c_str());
    rmdir(dir.c_str());
}

}  // namespace
