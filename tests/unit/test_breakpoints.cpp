// Labels, breakpoints, watchpoints and continue, as the debugger's commands
// and the run loop see them.
#include <allegro.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "breakpoints.h"
#include "cpu.h"
#include "headless.h"
#include "test_machine.h"
#include "main.h"
#include "symbols.h"
#include "vdc.h"
#include "vmachine.h"

// The link sends the program's calls of set_gfx_mode here (tests/CMakeLists.txt).
int gfx_mode_calls = 0;
extern "C" int __wrap_set_gfx_mode(int card, int, int, int, int) {
    gfx_mode_calls++;
    if (card == GFX_TEXT) return 0;
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "no window here");
    return -1;
}

namespace {

// The BIOS jumps to the cartridge at 400:
//   0000: 84 00   JMP $400
//   0400: 23 3f   MOV A, #3f       start
//   0402: b8 a0   MOV R0, #a0
//   0404: a0      MOV @R0,A
//   0405: 99 a7   ANL P1, #a7      both devices selected on the bus
//   0407: 90      MOVX @R0,A      VDC a0 = 3f, external RAM a0 = 3f
//   0408: 94 0c   CALL $40c
//   040a: 84 0a   JMP $40a        loop
//   040c: 17      INC A           sub
//   040d: 83      RET
//   040e: c6 0a   JZ $0a          never reached; its target is loop
constexpr uint16_t START = 0x400, LOOP = 0x40A, SUB = 0x40C;
constexpr const char* SYMBOLS = "0400 start\n040a loop\n040c sub\n00a0 vdc_control\n";

void load_cart(uint8_t p1_and = 0xA7) {
    load_program({0x84, 0x00}, 0);
    load_program({0x23, 0x3F, 0xB8, 0xA0, 0xA0, 0x99, p1_and, 0x90, 0x94, 0x0C, 0x84, 0x0A, 0x17, 0x83, 0xC6, 0x0A},
                 START);
}

class StopsTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        load_cart();
        clear_symbols();
        delete_all_breakpoints();
        delete_all_watchpoints();
        clear_stop();
    }
    void TearDown() override {
        clear_symbols();
        delete_all_breakpoints();
        delete_all_watchpoints();
        clear_stop();
    }

    static void load_labels() {
        char path[] = "/tmp/zorvic-labels-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, SYMBOLS, std::char_traits<char>::length(SYMBOLS)),
                  static_cast<ssize_t>(std::char_traits<char>::length(SYMBOLS)));
        close(fd);
        capture_stdout([&] { ASSERT_TRUE(load_symbols(path)); });
        unlink(path);
    }
};

// Twenty instructions from a label: a label line before each labelled
// address, and the label of each jump or call target after it.
TEST_F(StopsTest, DiShowsLabelsAndTargetLabels) {
    load_labels();
    std::string expected = "> start:\n"
                           "0400: 23,3f  MOV A, #3f\n"
                           "0402: b8,a0  MOV R0, #a0\n"
                           "0404: a0  MOV @R0,A\n"
                           "0405: 99,a7  ANL P1, #a7\n"
                           "0407: 90  MOVX @R0,A\n"
                           "0408: 94,0c  CALL $40c ; sub\n"
                           "loop:\n"
                           "040a: 84,0a  JMP $40a ; loop\n"
                           "sub:\n"
                           "040c: 17  INC A\n"
                           "040d: 83  RET\n"
                           "040e: c6,0a  JZ $0a ; loop\n";
    for (int a = 0x410; a < 0x41A; a++) {
        char line[32];
        std::snprintf(line, sizeof line, "%04x: 00  NOP\n", a);
        expected += line;
    }
    EXPECT_EQ(run_debugger("di start\n"), expected + "\n> \n");

    // The same bytes with no labels loaded: no label lines, no comments.
    clear_symbols();
    const std::string plain = run_debugger("di 400\n");
    EXPECT_EQ(plain.find(':' + std::string("\n")), std::string::npos);
    EXPECT_EQ(plain.find(';'), std::string::npos);
    EXPECT_NE(plain.find("0408: 94,0c  CALL $40c\n040a: 84,0a  JMP $40a\n"), std::string::npos);
}

// Every instruction line carries the label line: "s", "go", and the
// instruction a "run" ends on.
TEST_F(StopsTest, InstructionLinesOfStepGoAndRunShowLabels) {
    load_labels();
    machine.cpu.pc = START;
    const std::string step = run_debugger("s\n");
    EXPECT_EQ(step.substr(0, 37), "> start:\n0400: 23,3f  MOV A, #3f\nPC: ");
    const std::string go = run_debugger("go 8\n");
    EXPECT_NE(go.find("0408: 94,0c  CALL $40c ; sub\nsub:\n040c: 17  INC A\n040d: 83  RET\nloop:\n040a"),
              std::string::npos)
        << go;
    machine.cpu.pc = START;
    const std::string run = run_debugger("run sub\n");
    EXPECT_EQ(run.substr(0, 27), "> Run to 40c\nsub:\n040c: 17 ");
    EXPECT_EQ(machine.cpu.pc, SUB + 1);  // run still ends one instruction past its address
}

struct BreakCase {
    const char* why;
    const char* script;
    const char* out;
    uint16_t pc_after;
};

// A breakpoint stops before its instruction, from every kind of run, with
// one line; a run started on a breakpoint leaves it.
TEST_F(StopsTest, BreakpointsStopRunsBeforeTheirInstruction) {
    const BreakCase CASES[] = {
        {"run to a later address", "b sub\nrun loop\n",
         "> Breakpoint set at 040c (sub)\n> Run to 40a\nBreakpoint at 040c (sub)\n> \n", SUB},
        {"go", "b 40c\ngo 20\n",
         "> Breakpoint set at 040c (sub)\n> 0000: 84,00  JMP $400 ; start\nstart:\n0400: 23,3f  MOV A, #3f\n"
         "0402: b8,a0  MOV R0, #a0\n0404: a0  MOV @R0,A\n0405: 99,a7  ANL P1, #a7\n0407: 90  MOVX @R0,A\n"
         "0408: 94,0c  CALL $40c ; sub\nBreakpoint at 040c (sub)\n> \n",
         SUB},
        {"runvb", "b 408\nrunvb\n", "> Breakpoint set at 0408\n> Run to VBL0400402404405407\nBreakpoint at 0408\n> \n",
         0x408},
        {"a run leaves the breakpoint it stands on", "b start\ngo 5\ngo 1\n",
         "> Breakpoint set at 0400 (start)\n> 0000: 84,00  JMP $400 ; start\nBreakpoint at 0400 (start)\n"
         "> start:\n0400: 23,3f  MOV A, #3f\n> \n",
         0x402},
    };
    for (const BreakCase& c : CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        load_cart();
        delete_all_breakpoints();
        load_labels();
        EXPECT_EQ(run_debugger(c.script), c.out);
        EXPECT_EQ(machine.cpu.pc, c.pc_after);
    }
    // The breakpoint at sub stopped before INC A: the accumulator is as MOV left it.
    EXPECT_EQ(machine.cpu.acc, 0x3F);
}

// A watchpoint stops after the instruction that wrote its bus address,
// whichever of the VDC and the external RAM port 1 selects.
TEST_F(StopsTest, WatchpointsStopAfterTheWrite) {
    struct Case {
        const char* why;
        uint8_t p1_and;
        uint8_t vdc, ram;  // a0 of each after the write
    };
    constexpr Case CASES[] = {
        {"both selected", 0xA7, 0x3F, 0x3F},
        {"the external RAM only", 0xAF, 0x00, 0x3F},
        {"the VDC only", 0xB7, 0x3F, 0x00},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.why);
        reset_machine();
        load_cart(c.p1_and);
        load_labels();
        delete_all_watchpoints();
        const std::string out = run_debugger("w vdc_control\nrun loop\n");
        EXPECT_EQ(out, "> Watchpoint set on a0 (vdc_control)\n> Run to 40a\n"
                       "Watchpoint: 3f written to a0 (vdc_control) by 0407, now at 0408\n> \n");
        EXPECT_EQ(machine.cpu.pc, 0x408);
        EXPECT_EQ(machine.vdc.VDCwrite[0xA0], c.vdc);
        EXPECT_EQ(machine.bus.extRAM[0xA0], c.ram);
    }
    // No label file: the same stop from go, with plain addresses.
    reset_machine();
    load_cart();
    clear_symbols();
    const std::string out = run_debugger("go 9\n");
    EXPECT_NE(out.find("0407: 90  MOVX @R0,A\nWatchpoint: 3f written to a0 by 0407, now at 0408\n> "),
              std::string::npos)
        << out;
}

TEST_F(StopsTest, ListsAndDeletes) {
    load_labels();
    EXPECT_EQ(run_debugger("bl\nwl\nb sub\nb 123\nb 0x40c\nw 20\nw a0\nbl\nwl\n"),
              "> No breakpoints\n> No watchpoints\n> Breakpoint set at 040c (sub)\n> Breakpoint set at 0123\n"
              "> Breakpoint already at 040c (sub)\n> Watchpoint set on 20\n> Watchpoint set on a0 (vdc_control)\n"
              "> 040c (sub)\n0123\n> 20\na0 (vdc_control)\n> \n");
    EXPECT_EQ(run_debugger("bd 123\nbd 123\nwd vdc_control\nbl\nwl\n"),
              "> Breakpoint at 0123 deleted\n> No breakpoint at 0123\n> Watchpoint on a0 (vdc_control) deleted\n"
              "> 040c (sub)\n> 20\n> \n");
    EXPECT_TRUE(machine.hook_instructions);
    EXPECT_TRUE(machine.hook_bus_writes);
    const std::string out = run_debugger("bd all\nwd all\nbl\nwl\ngo 20\n");
    EXPECT_EQ(out.rfind("> 1 breakpoint deleted\n> 1 watchpoint deleted\n> No breakpoints\n> No watchpoints\n> 0000", 0),
              0u)
        << out;
    EXPECT_EQ(out.find("Breakpoint at"), std::string::npos);
    EXPECT_EQ(out.find("Watchpoint:"), std::string::npos);
    EXPECT_EQ(machine.cpu.pc, LOOP);  // go ran its 20 instructions: nothing stopped it
    // With none set the run loop and the bus pay nothing.
    EXPECT_FALSE(machine.hook_instructions);
    EXPECT_FALSE(machine.hook_bus_writes);
}

// Bad arguments say what is wrong and change nothing.
TEST_F(StopsTest, BadArgumentsChangeNothing) {
    struct Case {
        const char* line;
        const char* out;
    };
    constexpr Case CASES[] = {
        {"b", "b needs an address (hex or label)\n"},
        {"b nosuch", "'nosuch' is neither a label nor a hex address\n"},
        {"b 40cz", "'40cz' is neither a label nor a hex address\n"},
        {"b 10000", "b needs an address from 0 to ffff\n"},
        {"b 10000040c", "b needs an address from 0 to ffff\n"},  // never wraps into range
        {"w 0x1000000a0", "w needs a bus address from 00 to ff\n"},
        {"bd", "bd needs an address (hex or label) or all\n"},
        {"bd 40c", "No breakpoint at 040c\n"},
        {"w", "w needs a bus address (hex or label)\n"},
        {"w 100", "w needs a bus address from 00 to ff\n"},
        {"w start", "w needs a bus address from 00 to ff\n"},
        {"w nosuch", "'nosuch' is neither a label nor a hex address\n"},
        // Control bytes from a script never reach the terminal as they are.
        {"w dc\x05wv\x1b[2J", "'dc\\x05wv\\x1b[2J' is neither a label nor a hex address\n"},
        {"b \xde\xad", "'\\xde\\xad' is neither a label nor a hex address\n"},
        {"wd 5", "No watchpoint on 05\n"},
        // With labels loaded, an address of the older commands is a label
        // or a whole hex number too: a mistyped label never runs as hex.
        {"run subb", "'subb' is neither a label nor a hex address\n"},
        {"di nosuch", "'nosuch' is neither a label nor a hex address\n"},
        {"run", "run needs an address (hex)\n"},
    };
    load_labels();
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run_debugger(std::string(c.line) + "\nbl\nwl\n"),
                  std::string("> ") + c.out + "> No breakpoints\n> No watchpoints\n> \n");
        EXPECT_EQ(machine.cpu.pc, 0);
        EXPECT_EQ(machine.bus.master_clk, 0);
    }
}

// With no graphics mode "c" says so, runs nothing and the prompt carries on.
TEST_F(StopsTest, ContinueWithoutAWindowStaysAtThePrompt) {
    const std::string out = run_debugger("c\nreg\n");
    EXPECT_EQ(out.rfind("> Could not set the graphics mode 320x200: no window here; staying in the debugger\n"
                        "> PC: 0000 ",
                        0),
              0u)
        << out;
    EXPECT_EQ(machine.cpu.pc, 0);
    EXPECT_EQ(machine.bus.master_clk, 0);
    EXPECT_EQ(app_data.debug_mode, 1);
}

// Under -headless the library has no graphics driver: "display" and "c"
// must not ask it for a mode. "c" runs the machine and stops at the
// breakpoint, and the prompt comes back.
TEST_F(StopsTest, HeadlessDisplayAndContinueAskForNoGraphicsMode) {
    headless_settings.headless = true;
    gfx_mode_calls = 0;
    const std::string out = run_debugger("display\nb 40c\nc\nreg\n");
    headless_settings = HeadlessSettings{};
    EXPECT_EQ(gfx_mode_calls, 0);
    EXPECT_EQ(out.rfind("> There is no window under -headless: nothing to display\n"
                        "> Breakpoint set at 040c\n"
                        "> Breakpoint at 040c\n"
                        "> PC: 040c  A: 3f ",
                        0),
              0u)
        << out;
    EXPECT_EQ(machine.cpu.pc, SUB);
    EXPECT_EQ(app_data.debug_mode, 1);
}

// The run loop through the hook: stopped before a breakpoint's instruction,
// after a watched write, and handed to the debugger as F4 does.
TEST_F(StopsTest, TheRunLoopStopsThroughTheHook) {
    add_breakpoint(SUB);
    arm_stops(machine.cpu.pc);
    run_loop(machine);
    EXPECT_EQ(machine.cpu.pc, SUB);
    EXPECT_EQ(machine.cpu.acc, 0x3F);  // INC A has not run
    EXPECT_EQ(machine.key_done, 1);
    EXPECT_EQ(machine.key_debug, 1);
    ASSERT_TRUE(stop_pending());
    EXPECT_EQ(last_stop().kind, StopKind::Breakpoint);

    // Continuing leaves the breakpoint and runs on to the watched write.
    delete_all_breakpoints();
    load_cart();
    machine.cpu.pc = START;
    add_watchpoint(0xA0);
    machine.key_done = machine.key_debug = 0;
    arm_stops(machine.cpu.pc);
    run_loop(machine);
    EXPECT_EQ(machine.cpu.pc, 0x408);
    EXPECT_EQ(machine.key_debug, 1);
    ASSERT_TRUE(stop_pending());
    EXPECT_EQ(last_stop().kind, StopKind::Watchpoint);
    EXPECT_EQ(last_stop().pc, 0x407);
    EXPECT_EQ(last_stop().value, 0x3F);
}

}  // namespace
