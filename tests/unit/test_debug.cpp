// The debugger's commands fed through standard input: what they change in
// the machine, how their arguments are read, and how odd lines are treated.
// The exact texts of whole sessions are checked by the transcript test.
#include <gtest/gtest.h>

#include <allegro.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cpu.h"
#include "debug.h"
#include "keyboard.h"
#include "keys_test.h"
#include "test_machine.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

// A session of one command line: its prompt, its output, the next prompt and
// the line end printed at the end of the input.
std::string session(const std::string& output) { return "> " + output + "> \n"; }

class DebugTest : public KeysReleasedTest {
protected:
    static int keys_down() {
        int n = 0;
        for (int k = 0; k < KEY_MAX; k++) n += key[k] != 0;
        return n;
    }
};

struct KeyCase {
    const char* line;
    const char* out;
    int pressed;  // key entry set to 1, or -1 for none
};
constexpr KeyCase KEY_CASES[] = {
    {"setkey 27", "Key 27 set to pressed\n", 27},
    {"setkey +27 ignored words", "Key 27 set to pressed\n", 27},
    {"setkey 27abc", "Key 27 set to pressed\n", 27},  // the scan stops at the first non-digit
    {"setkey 0x1b", "Key 0 set to pressed\n", 0},     // decimal: the x ends the number
    {"setkey 4294967323", "Key 27 set to pressed\n", 27},  // wraps to 32 bits
    {"setkey 126", "Key 126 set to pressed\n", KEY_MAX - 1},
    {"setkey 127", "setkey needs a key number from 0 to 126\n", -1},
    {"setkey -1", "setkey needs a key number from 0 to 126\n", -1},
    {"setkey 99999999999", "setkey needs a key number from 0 to 126\n", -1},
    {"setkey", "setkey needs a key number (decimal)\n", -1},
    {"setkey abc", "setkey needs a key number (decimal)\n", -1},
    {"setkey -", "setkey needs a key number (decimal)\n", -1},
};

TEST_F(DebugTest, SetkeyPressesOnlyKeysInsideTheArray) {
    ASSERT_EQ(KEY_MAX, 127);  // the texts above name the last key entry
    for (const KeyCase& c : KEY_CASES) {
        SCOPED_TRACE(c.line);
        release_host_keys();
        EXPECT_EQ(run_debugger(std::string(c.line) + "\n"), session(c.out));
        if (c.pressed < 0) {
            EXPECT_EQ(keys_down(), 0);
        } else {
            EXPECT_EQ(keys_down(), 1);
            EXPECT_EQ(key[c.pressed], 1);
        }
    }
}

TEST_F(DebugTest, ClrkeyReleasesEveryKey) {
    for (int k = 0; k < KEY_MAX; k += 3) key[k] = 1;
    EXPECT_EQ(run_debugger("clrkey\n"), session(""));
    EXPECT_EQ(keys_down(), 0);
}

struct StickCase {
    const char* line;
    const char* out;
    uint8_t stick;
};
constexpr StickCase STICK_CASES[] = {
    {"stick ef", "Stick set to 239\n", 0xEF},
    {"stick 0xEF", "Stick set to 239\n", 0xEF},
    {"stick 1ef", "Stick set to 495\n", 0xEF},  // the low 8 bits are kept
    {"stick -1", "Stick set to -1\n", 0xFF},
    {"stick +a", "Stick set to 10\n", 0x0A},
    {"stick 7g", "Stick set to 7\n", 0x07},
    {"stick 0x", "Stick set to 0\n", 0x00},           // the 0 before a bare x is the number
    {"stick 100000000ef", "Stick set to 239\n", 0xEF},  // wraps to 32 bits
    {"stick 0", "Stick set to 0\n", 0x00},
    {"stick zz", "stick needs a controller value (hex)\n", 0x55},
    {"stick", "stick needs a controller value (hex)\n", 0x55},
};

// The override is set inside one session, since every entry clears it.
TEST_F(DebugTest, StickReadsHexAndKeepsTheLowByte) {
    for (const StickCase& c : STICK_CASES) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run_debugger("stick 55\n" + std::string(c.line) + "\n"),
                  "> Stick set to 85\n" + session(c.out));
        EXPECT_EQ(machine.input.stick1, c.stick);
    }
}

// INS A,BUS with both devices off the bus reads controller 1 from row 1 and
// controller 2 from every other row; the override answers for both.
TEST_F(DebugTest, StickOverridesBothControllersUntilTurnedOff) {
    load_program({0x08, 0x08}, 0);  // INS A,BUS twice
    auto read_both = [] {
        machine.cpu.pc = 0;
        machine.cpu.p1 = 0xFF;
        machine.cpu.p2 = 0x01;
        exec(machine);
        const uint8_t first = machine.cpu.acc;
        machine.cpu.p2 = 0x00;
        exec(machine);
        return std::pair<uint8_t, uint8_t>(first, machine.cpu.acc);
    };
    run_debugger("stick ef\n");
    EXPECT_EQ(read_both(), (std::pair<uint8_t, uint8_t>(0xEF, 0xEF)));
    run_debugger("stick ef\nstick 0\n");
    EXPECT_EQ(read_both(), (std::pair<uint8_t, uint8_t>(0xFF, 0xFF)));  // nothing pressed
}

TEST_F(DebugTest, EnteringTheDebuggerTurnsTheOverrideOff) {
    machine.input.stick1 = 0x33;
    run_debugger("");
    EXPECT_EQ(machine.input.stick1, 0);
}

TEST_F(DebugTest, WvdcStoresTheLowBytesStraightIntoTheRegisterFile) {
    machine.cpu.p1 = 0xFF;        // the VDC is not selected: wvdc does not go through the bus
    machine.vdc.VDCwrite[0xA0] = 0x02;  // latch enable set: a bus write clearing it would latch
    machine.bus.y_latch = 0x11;
    machine.bus.x_latch = 0x22;
    uint8_t expected[256];
    std::memcpy(expected, machine.vdc.VDCwrite, sizeof expected);
    expected[0xA0] = 0x08;
    expected[0x3C] = 0xC5;
    EXPECT_EQ(run_debugger("wvdc a0 08\nwvdc 13c 1c5\nwvdc a1\nwvdc zz 1\nwvdc\n"),
              "> > > wvdc needs a VDC address and a data byte (hex)\n"
              "> wvdc needs a VDC address and a data byte (hex)\n"
              "> wvdc needs a VDC address and a data byte (hex)\n> \n");
    EXPECT_EQ(std::memcmp(machine.vdc.VDCwrite, expected, sizeof expected), 0);
    EXPECT_EQ(machine.bus.y_latch, 0x11);
    EXPECT_EQ(machine.bus.x_latch, 0x22);
    for (int i = 0; i < 256; i++) EXPECT_EQ(machine.bus.extRAM[i], 0) << i;
}

// A line that is no command prints nothing and runs nothing.
TEST_F(DebugTest, LinesThatAreNoCommandDoNothing) {
    constexpr const char* LINES[] = {"", "   ", "HELP", "cls", "Help", "helpme", "s2", "\ts", "reg\t"};
    for (const char* line : LINES) {
        SCOPED_TRACE(testing::Message() << '"' << line << '"');
        reset_machine();
        EXPECT_EQ(run_debugger(std::string(line) + "\n"), session(""));
        EXPECT_EQ(machine.cpu.pc, 0);
        EXPECT_EQ(machine.bus.master_clk, 0);
    }
}

// The buffer holds 79 characters. A longer line is refused whole: its tail
// never runs as a command of its own, and the next line is read normally.
TEST_F(DebugTest, LongLinesAreRefusedWhole) {
    auto padded = [](const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); };
    const std::string refusal = "Line too long (at most 79 characters)\n";
    struct Case {
        const char* why;
        std::string script;
        std::string out;
        int pressed;
    };
    const Case CASES[] = {
        {"79 characters fit", padded("setkey 7", 79) + "\n", session("Key 7 set to pressed\n"), 7},
        {"80 characters do not", padded("setkey 5", 80) + "\n", session(refusal), -1},
        {"the tail is no command", padded("setkey 5", 100) + "setkey 6\n", session(refusal), -1},
        {"the next line still runs", padded("q", 300) + "\nsetkey 9\n",
         "> " + refusal + session("Key 9 set to pressed\n"), 9},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.why);
        release_host_keys();
        EXPECT_EQ(run_debugger(c.script), c.out);
        EXPECT_EQ(keys_down(), c.pressed < 0 ? 0 : 1);
        if (c.pressed >= 0) {
            EXPECT_EQ(key[c.pressed], 1);
        }
    }
}

// A last line without its line end is still a command.
TEST_F(DebugTest, LastLineWithoutLineEndRuns) {
    EXPECT_EQ(run_debugger("setkey 3"), session("Key 3 set to pressed\n"));
    EXPECT_EQ(key[3], 1);
}

TEST_F(DebugTest, GoRunsItsCountBeforeTheNextPrompt) {
    struct Case {
        const char* line;
        const char* out;
        uint16_t pc_after;
    };
    constexpr Case CASES[] = {
        {"go 3", "> 0000: 00  NOP\n0001: 00  NOP\n0002: 00  NOP\n> \n", 3},
        {"go 0", "> > \n", 0},
        {"go -2", "> > \n", 0},
        {"go x", "> go needs an instruction count (decimal)\n> \n", 0},
        {"go", "> go needs an instruction count (decimal)\n> \n", 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.line);
        reset_machine();
        EXPECT_EQ(run_debugger(std::string(c.line) + "\n"), c.out);
        EXPECT_EQ(machine.cpu.pc, c.pc_after);
    }
}

// "run" stops at the address, shows it and executes it: the machine ends
// one instruction past the point shown.
TEST_F(DebugTest, RunEndsOneInstructionPastItsAddress) {
    struct Case {
        const char* line;
        const char* first_lines;
        uint16_t pc_after;
    };
    constexpr Case CASES[] = {
        {"run 0", "Run to 0\n0000: 00  NOP\n", 1},  // already there: one instruction
        {"run 5", "Run to 5\n0005: 00  NOP\n", 6},
        {"run 10005", "Run to 5\n0005: 00  NOP\n", 6},  // 16-bit address
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.line);
        reset_machine();
        const std::string out = run_debugger(std::string(c.line) + "\n");
        EXPECT_EQ(out.substr(0, 2 + std::strlen(c.first_lines)), std::string("> ") + c.first_lines);
        EXPECT_NE(out.find("PC: 000"), std::string::npos);
        EXPECT_EQ(machine.cpu.pc, c.pc_after);
    }
    reset_machine();
    EXPECT_EQ(run_debugger("run\nrun -\n"), "> run needs an address (hex)\n" + session("run needs an address (hex)\n"));
    EXPECT_EQ(machine.cpu.pc, 0);
}

// With a 2-cycle JMP $000 loop from the power-on clock, "runvb" prints the
// address of each instruction until the frame clock passes 5499, then shows
// and runs one more; "runnvb" runs on through the frame start.
TEST_F(DebugTest, RunIntoAndOutOfTheVerticalBlank) {
    load_program({0x04, 0x00}, 0);  // JMP $000
    struct Case {
        const char* line;
        const char* head;
        size_t addresses;  // instructions run before the final one shown
        int32_t clk_after;
        int32_t frame_after;
    };
    constexpr Case CASES[] = {
        {"runvb", "Run to VBL", 2750, 5502, 0},    // 0 -> 5500 in 2750 steps, then one more
        {"runvb", "Run to VBL", 0, 5504, 0},       // already past 5499
        {"runnvb", "Run to no VBL", 234, 4, 1},    // 5504 -> 5972, which starts frame 1 at 2
        {"runnvb", "Run to no VBL", 0, 6, 1},      // already at most 5500
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << c.line << " from clk " << machine.bus.master_clk);
        const std::string out = run_debugger(std::string(c.line) + "\n");
        const std::string expected_start =
            "> " + std::string(c.head) + std::string(c.addresses, '0') + "0000: 04,00  JMP $000\nPC: 0000";
        EXPECT_EQ(out.substr(0, expected_start.size()), expected_start);
        EXPECT_EQ(machine.bus.master_clk, c.clk_after);
        EXPECT_EQ(machine.bus.frame, c.frame_after);
    }
}

// "q" and the end of the input both release the frame and collision
// buffers; nothing after "q" is read.
TEST_F(DebugTest, QuitAndEndOfInputReleaseTheBuffers) {
    struct Case {
        const char* script;
        const char* out;
    };
    constexpr Case CASES[] = {
        {"q\nsetkey 5\n", "> "},
        {"q extra words\nsetkey 5\n", "> "},
        {"", "> \n"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.script);
        reset_machine();
        EXPECT_EQ(run_debugger(c.script), c.out);
        EXPECT_EQ(key[5], 0);
        close_display();  // the exit path's release finds nothing left
    }
}

// The stack slots as the CPU's push leaves them, with the next free slot marked.
TEST_F(DebugTest, StackShowsEverySlotAndMarksTheStackPointer) {
    machine.cpu.intRAM[8] = 0x34;
    machine.cpu.intRAM[9] = 0x12;   // PSW bits 0001, address bits 11-8 = 2
    machine.cpu.intRAM[22] = 0xFF;
    machine.cpu.intRAM[23] = 0xFF;  // all of the high byte is shown, the address keeps 12 bits
    machine.cpu.sp = 22;
    EXPECT_EQ(run_debugger("stack\n"), session("8: PC=234 PSW=12\n"
                                             "a: PC=0 PSW=0\n"
                                             "c: PC=0 PSW=0\n"
                                             "e: PC=0 PSW=0\n"
                                             "10: PC=0 PSW=0\n"
                                             "12: PC=0 PSW=0\n"
                                             "14: PC=0 PSW=0\n"
                                             "16: PC=fff PSW=ff <<SP\n"
                                             "\n"));
}

TEST_F(DebugTest, DiShowsTwentyLinesAndWrapsAt64K) {
    load_program({0x84, 0x00}, 0);  // JMP $400
    const std::string out = run_debugger("di fff6\n");
    std::string expected = "> ";
    for (int a = 0xFFF6; a <= 0xFFFF; a++) {
        char line[32];
        std::snprintf(line, sizeof line, "%04x: 00  NOP\n", a);  // past the image: zeros
        expected += line;
    }
    expected += "0000: 84,00  JMP $400\n";
    for (int a = 2; a <= 0x0A; a++) {
        char line[32];
        std::snprintf(line, sizeof line, "%04x: 00  NOP\n", a);
        expected += line;
    }
    EXPECT_EQ(out, expected + "\n> \n");
}

}  // namespace
