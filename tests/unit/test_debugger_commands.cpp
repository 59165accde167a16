// The debugger's later commands on a small two-bank cartridge
// (roms/tests/debugger.asm): stepping over and out of calls with an
// interrupt inside, conditions, internal-RAM watchpoints, edits, the trace,
// the cycle counts, the decoded VDC and labels that know their bank.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "breakpoints.h"
#include "cpu.h"
#include "test_machine.h"
#include "main.h"
#include "savestate.h"
#include "symbols.h"
#include "trace.h"
#include "vdc.h"
#include "vmachine.h"

namespace {

class CartTest : public testing::Test {
protected:
    void SetUp() override {
        load_cartridge("tests/debugger.bin");
        clear_symbols();
        for (PointKind k : {PointKind::Breakpoint, PointKind::Watchpoint, PointKind::InternalWatch})
            delete_all_points(k);
        clear_stop();
    }
    void TearDown() override {
        clear_symbols();
        for (PointKind k : {PointKind::Breakpoint, PointKind::Watchpoint, PointKind::InternalWatch})
            delete_all_points(k);
        clear_stop();
    }
    static void symbols() {
        capture_stdout([] { ASSERT_TRUE(load_symbols(rom_path("tests/debugger.sym").c_str())); });
    }
};

// The lines of text between two markers of out, from the first one on.
std::string after(const std::string& out, const std::string& from) {
    const size_t at = out.find(from);
    return at == std::string::npos ? "(not found: " + from + ")" : out.substr(at);
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

constexpr uint8_t R7_BANK1 = 0x1F;  // where the interrupt counts itself
constexpr uint8_t SCORE = 0x3F;

// n and out run calls, and the timer interrupt that comes inside them,
// through to their returns, and stop at breakpoints on the way.
TEST_F(CartTest, StepOverAndOutRunCallsAndInterruptsThrough) {
    struct Case {
        const char* why;
        const char* script;
        const char* shows;  // the last command's output starts with this
        uint16_t pc;
        uint8_t interrupts;  // taken by the end
    };
    const Case CASES[] = {
        {"n over a CALL with the interrupt inside", "run main\nn\nn\n",
         "> after_outer:\n040c: bd,00  MOV R5, #00\nPC: 040c  A: ff", 0x40C, 1},
        {"n on any other instruction is one step", "run main\nn\n", "> loop:\n040a: 94,18  CALL $418 ; outer\nPC: 040a  A: 00",
         0x40A, 0},
        {"out of inner, the interrupt inside", "b inner\ngo 5000\nbd all\nout\n", "> after_inner:\n041f: 35  DIS TCNTI\n",
         0x41F, 1},
        {"out of outer from after its own call", "b after_inner\ngo 5000\nbd all\nout\n",
         "> after_outer:\n040c: bd,00  MOV R5, #00\n", 0x40C, 1},
        {"n stops at a breakpoint inside the call", "b wait\nrun main\nn\nn\n",
         "> Breakpoint at 0423 (wait)\nwait:\n0423: ea,23  DJNZ R2, $23 ; wait\nPC: 0423", 0x423, 0},
        {"out stops at a watchpoint on the way", "b inner\ngo 5000\nbd all\nwi 1f\nout\n",
         "> Watchpoint: 01 written to i[1f] by 042c, now at 042d\n042d: 93  RETR\n", 0x42D, 1},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.why);

        SetUp();
        symbols();
        const std::string out = run_debugger(c.script);
        const size_t last = out.rfind("\n> ", out.size() - 5);  // the prompt before the final one
        EXPECT_EQ(out.substr(last + 1, std::strlen(c.shows)), c.shows) << out;
        EXPECT_EQ(machine.cpu.pc, c.pc);
        EXPECT_EQ(machine.cpu.intRAM[R7_BANK1], c.interrupts);
    }
}

// n over each instruction of the wait loop: the interrupt entered after one
// of them is run through, so no line of its routine is ever shown.
TEST_F(CartTest, StepOverLeavesTheInterruptOut) {
    symbols();
    std::string script = "b inner\ngo 5000\nbd all\n";
    for (int i = 0; i < 22; i++) script += "n\n";
    const std::string out = run_debugger(script);
    EXPECT_EQ(machine.cpu.intRAM[R7_BANK1], 1);
    EXPECT_EQ(out.find("timer_irq"), std::string::npos) << out;
    EXPECT_EQ(out.find("PC: 0007"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "0423: ea,23  DJNZ R2, $23 ; wait\nPC:"), 20);
    EXPECT_EQ(machine.cpu.pc, 0x41F);  // after the RET of inner
}

// A condition is read when its point is reached; go gives up after its
// count when it never holds. bl shows it and the hits.
TEST_F(CartTest, ConditionsStopOnlyWhenTheyHold) {
    struct Case {
        const char* cond;
        bool stops;
        uint8_t r5, score;  // when it stops
    };
    constexpr Case CASES[] = {
        {"r5 == 3", true, 3, 0},
        {"r5 == 9", false, 0, 0},
        {"i[score] == 1 && r5 == 2", true, 2, 1},
        {"!(r5 < 4) || f0", true, 4, 0},
        {"x[0] != 0", false, 0, 0},
        {"v[0xa3] == 0 && pc == 40e && (sp >= 0xa)", false, 0, 0},  // sp is 8 in main's loop
        {"v[0xa3] == 0 && pc == 40e && sp == 8", true, 0, 0},
        {"a>3&&a<=0xff", true, 0, 0},  // outer leaves a at ff
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.cond);
        SetUp();
        symbols();
        const std::string set = run_debugger(std::string("b count if ") + c.cond + "\n");
        EXPECT_EQ(set, std::string("> Breakpoint set at 1:040e (count) if ") + c.cond + "\n> \n");
        const std::string out = run_debugger("go 5000\nbl\n");
        EXPECT_EQ(out.find("Breakpoint at 040e (count)\n") != std::string::npos, c.stops) << out;
        EXPECT_NE(out.find(std::string("1:040e (count)  if ") + c.cond + "  hits " + (c.stops ? "1" : "0") + "\n"),
                  std::string::npos)
            << out;
        if (!c.stops) continue;
        EXPECT_EQ(machine.cpu.pc, 0x40E);
        EXPECT_EQ(machine.cpu.intRAM[machine.cpu.reg_pnt + 5], c.r5);
        EXPECT_EQ(machine.cpu.intRAM[SCORE], c.score);
    }
}

// A bad condition, or anything after the address but a condition, is
// refused with the token at fault, and nothing is set.
TEST_F(CartTest, BadConditionsSetNothing) {
    struct Case {
        const char* line;
        const char* out;
    };
    constexpr Case CASES[] = {
        {"b count if r5 = 3", "Bad condition: unexpected '='; nothing set\n"},
        {"b count if (r5 == 3", "Bad condition: expected ')' after '3'; nothing set\n"},
        {"b count if r5 == 3 )", "Bad condition: unexpected ')'; nothing set\n"},
        {"b count if r5 ==", "Bad condition: expected a value after '=='; nothing set\n"},
        {"b count if r5 3", "Bad condition: unexpected '3'; nothing set\n"},
        {"b count if foo", "Bad condition: 'foo' is neither a register nor a label; nothing set\n"},
        {"b count if i 3", "Bad condition: expected '[' (i[ADDRESS]) at '3'; nothing set\n"},
        {"b count if x[1", "Bad condition: expected ']' after '1'; nothing set\n"},
        {"b count if 0x", "Bad condition: '0x' is not a hex number; nothing set\n"},
        {"b count if 123456789", "Bad condition: '123456789' is past 32 bits; nothing set\n"},
        {"b count if a == 1 # 2", "Bad condition: unexpected '#'; nothing set\n"},
        {"b count if a\x01", "Bad condition: unexpected '\\x01'; nothing set\n"},
        {"b count if", "Bad condition: nothing after 'if'; nothing set\n"},
        {"b count a==0", "Unexpected 'a==0' after the address (a condition starts with 'if'); nothing set\n"},
        {"b nosuch if a==0", "'nosuch' is neither a label nor a hex address\n"},
        {"w 20 if", "Bad condition: nothing after 'if'; nothing set\n"},
        {"wi score junk", "Unexpected 'junk' after the address (a condition starts with 'if'); nothing set\n"},
        {"wi 40", "wi needs an internal RAM address from 00 to 3f\n"},
        {"b 3:0600", "The cartridge has no bank 3 (banks 0 to 1)\n"},
    };
    symbols();
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run_debugger(std::string(c.line) + "\nbl\nwl\n"),
                  std::string("> ") + c.out + "> No breakpoints\n> No watchpoints\n> \n");
    }
}

// Conditions on bus watchpoints, read after the write: the BIOS clears the
// VDC registers from 0 upwards with MOVX @R1,A at 0034, A at 0.
TEST_F(CartTest, WatchpointConditionsSeeTheWrite) {
    const std::string out = run_debugger("w 10 if r1 == 10 && v[10] == 0\nw 20 if a != 0\ngo 3000\nwl\n");
    EXPECT_NE(out.find("Watchpoint: 00 written to 10 by 0034, now at 0035\n"), std::string::npos) << out;
    EXPECT_NE(out.find("> 10  if r1 == 10 && v[10] == 0  hits 1\n20  if a != 0  hits 0\n"), std::string::npos) << out;
}

// wi stops after the instruction that wrote its byte: a register, a RAM
// variable, a stack byte written by a CALL and one written by the
// interrupt entry; the report names the writer and the constant.
TEST_F(CartTest, InternalRamWatchpointsNameTheWriter) {
    symbols();
    const std::string out =
        run_debugger("run main\nwi 8\nwi score\nwi 5 if r5 == 1\nwi 1f\nwi c\nrun 0\nrun 0\nrun 0\nrun 0\nrun 0\nwl\n");
    EXPECT_EQ(after(out, "> Watchpoint set on i[08]"),
              "> Watchpoint set on i[08] (p1_no_vdc)\n"
              "> Watchpoint set on i[3f] (score)\n"
              "> Watchpoint set on i[05] if r5 == 1\n"
              "> Watchpoint set on i[1f]\n"
              "> Watchpoint set on i[0c]\n"
              "> Run to 0\nWatchpoint: 00 written to i[3f] (score) by 0408, now at 040a (loop)\n"
              "> Run to 0\nWatchpoint: 0c written to i[08] (p1_no_vdc) by 040a (loop), now at 0418 (outer)\n"
              "> Run to 0\nWatchpoint: 23 written to i[0c] by the interrupt entry after 0423 (wait), now at 0007\n"
              "> Run to 0\nWatchpoint: 01 written to i[1f] by 042c, now at 042d\n"
              "> Run to 0\nWatchpoint: 01 written to i[05] by 040e (count), now at 040f\n"
              "> i[08] (p1_no_vdc)  hits 1\ni[3f] (score)  hits 1\ni[05]  if r5 == 1  hits 1\ni[1f]  hits 1\n"
              "i[0c]  hits 1\n> \n");
    // Deleting: by i[ADDR], or by the address when no bus watchpoint has it.
    EXPECT_EQ(run_debugger("w 5\nwd i[3f]\nwd 5\nwd 5\nwd i[20]\nwd all\nwl\n"),
              "> Watchpoint set on 05\n> Watchpoint on i[3f] (score) deleted\n> Watchpoint on 05 deleted\n"
              "> Watchpoint on i[05] deleted\n> No watchpoint on i[20]\n> 3 watchpoints deleted\n> No watchpoints\n> \n");
    EXPECT_FALSE(machine.hook_instructions);
}

// Every opcode: the internal-RAM bytes step_begin names are a superset of
// those the instruction changes, so a watched byte is never missed.
TEST_F(CartTest, StepNotesCoverEveryWriteOfEveryOpcode) {
    for (int op = 0; op < 256; op++) {
        SCOPED_TRACE(op);
        reset_machine();
        load_program({static_cast<uint8_t>(op), 0x5A}, 0x100);
        for (int i = 0; i < 64; i++) machine.cpu.intRAM[i] = static_cast<uint8_t>(0x40 + i * 7);
        machine.cpu.intRAM[0] = 0x31;  // @R0 and @R1 point at data
        machine.cpu.intRAM[1] = 0x2C;
        machine.cpu.pc = 0x100;
        machine.cpu.sp = 0x0E;
        uint8_t before[64];
        std::memcpy(before, machine.cpu.intRAM, sizeof before);
        StepNote note;
        step_begin(note);
        exec(machine);
        for (int i = 0; i < 64; i++) {
            if (machine.cpu.intRAM[i] == before[i]) continue;
            bool named = false;
            for (int k = 0; k < note.count; k++) named |= note.writes[k] == i;
            EXPECT_TRUE(named) << "byte " << i;
        }
    }
}

// Edits: r with the ranges the machine can hold, mi and mx all or nothing,
// dp as the selected bank sees program memory; reg then shows them.
TEST_F(CartTest, EditsThenRegisters) {
    symbols();
    const std::string out =
        run_debugger("r a 3f\nr r3 12\nr psw c8\nr sp 0a\nr pc 5ff\nr t 7\nr p2 5\nr p1 a6\nreg\ndp 600 4\nr p1 a7\n"
                     "dp 5fe 12\n");
    EXPECT_EQ(out,
              "> a set to 3f\n> r3 set to 12\n> psw set to c8\n> sp set to 0a\n> pc set to 5ff\n> t set to 07\n"
              "> p2 set to 05\n> p1 set to a6\n"
              "> PC: 05ff  A: 3f PSW: c9 P1: a6  P2: 05  clk: 0  reg:0  count:7  f:0\n"
              "R0: 00   R0': 00\nR1: 00   R1': 00\nR2: 00   R2': 00\nR3: 12   R3': 00\nR4: 00   R4': 00\n"
              "R5: 00   R5': 00\nR6: 00   R6': 00\nR7: 00   R7': 00\n"
              "> 0600: 23 00 83 ff\n> p1 set to a7\n"
              "> 05fe: ff ff 23 01 83 ff ff ff ff ff ff ff ff ff ff ff\n060e: ff ff\n> \n");
    EXPECT_EQ(machine.cpu.cy, 1);
    EXPECT_EQ(machine.cpu.ac, 0x40);
    EXPECT_EQ(machine.rom.rom, machine.rom.rom2);  // p1 bit 0 selects the bank, as OUTL P1,A does
    // Every edit r accepts leaves a machine the save state takes back.
    EXPECT_EQ(decode_state(encode_state()), "");

    struct Case {
        const char* line;
        const char* out;
    };
    constexpr Case REFUSED[] = {
        {"r c 1", "'c' is not a register r can set (a, r0-r7, psw, pc, sp, t, p1, p2)\n"},
        {"r a 100", "a holds 00 to ff, not 100\n"},
        // sp by the save state's range: whole two-byte entries of the stack.
        {"r sp 7", "sp holds 08 to 16 in steps of 2, not 7\n"},
        {"r sp 9", "sp holds 08 to 16 in steps of 2, not 9\n"},
        {"r sp 17", "sp holds 08 to 16 in steps of 2, not 17\n"},
        {"r sp 18", "sp holds 08 to 16 in steps of 2, not 18\n"},
        {"r pc 10000", "pc holds 00 to ffff, not 10000\n"},
        {"r a", "r needs a register and a value (hex): r NAME VALUE\n"},
        {"r a 3f x", "Unexpected 'x' after the value; nothing done\n"},
        {"r a zz", "'zz' is not a hex value\n"},
        {"mi 3f 1 2", "2 bytes from 3f pass the end of internal RAM (3f)\n"},
        {"mi 40 1", "mi needs an address from 00 to 3f\n"},
        {"mi 10 1 1ff", "'1ff' is not a hex value from 0 to ff\n"},
        {"mi 10", "mi needs an address and at least one value (hex): mi ADDR V...\n"},
        {"mx ff 1 2", "2 bytes from ff pass the end of external RAM (ff)\n"},
        {"dp 600 1001", "'1001' is not a hex value from 0 to 1000\n"},
        {"dp 600 4 4", "Unexpected '4' after the length; nothing done\n"},
    };
    reset_machine();
    machine.cpu.acc = 0;  // a reset leaves A alone
    for (const Case& c : REFUSED) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run_debugger(std::string(c.line) + "\n"), std::string("> ") + c.out + "> \n");
        EXPECT_EQ(machine.cpu.acc, 0);
        EXPECT_EQ(machine.cpu.sp, 8);
        EXPECT_EQ(machine.cpu.pc, 0);
        for (int i = 0; i < 64; i++) EXPECT_EQ(machine.cpu.intRAM[i], 0);
        for (int i = 0; i < 256; i++) EXPECT_EQ(machine.bus.extRAM[i], 0);
    }
    EXPECT_EQ(run_debugger("mi score 7 8\n"), "> 2 bytes from 3f pass the end of internal RAM (3f)\n> \n");
    EXPECT_EQ(run_debugger("mi 3e 7 8\nmx fe 9 a\n"),
              "> 2 bytes written to internal RAM at 3e\n> 2 bytes written to external RAM at fe\n> \n");
    EXPECT_EQ(machine.cpu.intRAM[0x3E], 7);
    EXPECT_EQ(machine.cpu.intRAM[0x3F], 8);
    EXPECT_EQ(machine.bus.extRAM[0xFE], 9);
    EXPECT_EQ(machine.bus.extRAM[0xFF], 10);
}

// The trace of thirty steps: each line's instruction part is the line "s"
// printed for it, and its values those "reg" showed before it.
TEST_F(CartTest, TraceLinesMatchStepAndRegisters) {
    symbols();
    char dir[] = "/tmp/zorvic-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/trace.txt";
    std::string script = "b inner\ngo 5000\nbd all\ntrace " + path + "\n";
    for (int i = 0; i < 30; i++) script += "s\n";
    script += "trace off\ntrace off\n";
    const std::string out = run_debugger(script);
    EXPECT_NE(out.find("> Tracing to " + path + "\n"), std::string::npos);
    EXPECT_NE(out.find("> Trace written to " + path + " (30 instructions)\n> No trace on\n"), std::string::npos);
    const std::vector<uint8_t> bytes = read_file(path);
    std::istringstream trace(std::string(bytes.begin(), bytes.end()));
    // Each "s": its instruction text (label line included), then "PC: ..." and eight register lines.
    std::istringstream shown(out.substr(out.find("> Tracing to")));
    std::string line;
    std::getline(shown, line);
    int steps = 0;
    for (std::string instruction; std::getline(shown, line);) {
        if (line.rfind("> ", 0) == 0) line = line.substr(2);
        if (line.rfind("Trace written", 0) == 0) break;
        if (line.back() == ':') {
            instruction = line + "\n";
            continue;
        }
        instruction += line;
        std::string pc_line, regs[8];
        std::getline(shown, pc_line);
        for (std::string& r : regs) std::getline(shown, r);
        unsigned a = 0, psw_shown = 0, clk_shown = 0, reg_at = 0;
        ASSERT_EQ(std::sscanf(pc_line.c_str(), "PC: %*x  A: %x PSW: %x P1: %*x  P2: %*x  clk: %u  reg:%u", &a, &psw_shown,
                              &clk_shown, &reg_at),
                  4)
            << pc_line;
        char values[160];
        int n = std::snprintf(values, sizeof values, " A:%02x PSW:%02x", a, psw_shown);
        for (int i = 0; i < 8; i++) {
            unsigned r0, r1;
            ASSERT_EQ(std::sscanf(regs[i].c_str(), "R%*d: %x   R%*d': %x", &r0, &r1), 2);
            n += std::snprintf(values + n, sizeof values - n, " R%d:%02x", i, reg_at ? r1 : r0);
        }
        std::snprintf(values + n, sizeof values - n, " cycles:%u", clk_shown);  // frame 0: the clock is the count
        std::string got, label;
        if (instruction.find('\n') != std::string::npos) {
            std::getline(trace, label);
            EXPECT_EQ(label + "\n", instruction.substr(0, instruction.find('\n') + 1));
            instruction = instruction.substr(instruction.find('\n') + 1);
        }
        std::getline(trace, got);
        SCOPED_TRACE(got);
        ASSERT_GE(got.size(), instruction.size());
        EXPECT_EQ(got.substr(0, instruction.size()), instruction);
        const size_t v = got.find(" A:");
        ASSERT_NE(v, std::string::npos);
        EXPECT_EQ(got.find_first_not_of(' ', instruction.size()), v + 1);
        EXPECT_EQ(got.substr(v), values);
        instruction.clear();
        steps++;
    }
    EXPECT_EQ(steps, 30);
    EXPECT_FALSE(std::getline(trace, line)) << line;
    EXPECT_EQ(machine.bus.frame, 0);
    unlink(path.c_str());
    rmdir(dir);
}

TEST_F(CartTest, TraceRefusesAFileItCannotWrite) {
    EXPECT_EQ(run_debugger("trace /nonexistent/t.txt\ntrace\n"),
              "> No trace: cannot write /nonexistent/t.txt: No such file or directory\n"
              "> No trace on; trace FILE starts one\n> \n");
    EXPECT_FALSE(tracing());
    EXPECT_FALSE(machine.hook_instructions);
    // A name with bytes that are not printable: the file has the name as
    // typed, and every line about it shows those bytes as \x escapes.
    EXPECT_EQ(run_debugger("trace /nonexistent/\xe0\x01\n"),
              "> No trace: cannot write /nonexistent/\\xe0\\x01: No such file or directory\n> \n");
    char dir[] = "/tmp/zorvic-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/t\xe0";
    const std::string shown = std::string(dir) + "/t\\xe0";
    EXPECT_EQ(run_debugger("trace " + path + "\ntrace\ntrace off\n"),
              "> Tracing to " + shown + "\n> Tracing to " + shown + " (0 instructions so far)\n> Trace written to " +
                  shown + " (0 instructions)\n> \n");
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    unlink(path.c_str());
    rmdir(dir);
}

// cycles: the count of the last run, between the stop before it and its
// own, and the count since start-up; prompts with no run between them
// change neither.
TEST_F(CartTest, CyclesSinceTheLastStopAndSinceStartUp) {
    EXPECT_EQ(run_debugger("cycles\ngo 3\ncycles\nclrkey\ncycles\ngo 2\ncycles x\ncycles\n"),
              "> since the last stop: 0 cycles, 0 frames\nsince start-up: 0 cycles, 0 frames\n"
              "> 0000: 04,0d  JMP $00d\n000d: 15  DIS I\n000e: 35  DIS TCNTI\n"
              "> since the last stop: 4 cycles, 0 frames\nsince start-up: 4 cycles, 0 frames\n"
              "> > since the last stop: 4 cycles, 0 frames\nsince start-up: 4 cycles, 0 frames\n"
              "> 000f: 65  STOP TCNT\n0010: c5  SEL RB0\n"
              "> Unexpected 'x' after cycles; nothing done\n"
              "> since the last stop: 2 cycles, 0 frames\nsince start-up: 6 cycles, 0 frames\n> \n");
    // From one stop at loop to the next: one turn of the loop.
    symbols();
    run_debugger("b loop\ngo 5000\n");
    ASSERT_EQ(machine.cpu.pc, 0x40A);
    const int64_t first = int64_t{machine.bus.frame} * CYCLES_PER_FRAME + machine.bus.master_clk;
    const std::string out = run_debugger("go 5000\ncycles\n");
    ASSERT_EQ(machine.cpu.pc, 0x40A);
    const int64_t second = int64_t{machine.bus.frame} * CYCLES_PER_FRAME + machine.bus.master_clk;
    EXPECT_NE(out.find("> since the last stop: " + std::to_string(second - first) + " cycles, 0 frames\nsince start-up: " +
                       std::to_string(second) + " cycles, 0 frames\n"),
              std::string::npos)
        << out;
}

// "vdc" on the picture test's scene: every kind of object, the grid and
// the colours, as the cartridge's comments give them.
TEST_F(CartTest, VdcDecodesThePictureScene) {
    load_cartridge("tests/picture.bin");
    while (machine.bus.frame < 2) exec(machine);
    machine.vdc.coltab[0x01] = 0x81;  // a character was drawn where sprite 0 is
    machine.vdc.VDCwrite[0xA2] = 0x81;
    const std::string out = run_debugger("vdc\n");
    for (const char* line : {
             "> control a0: 08  grid on, wide bars off, sound interrupt off, position latch off\n",
             "\ncolours a3: 4a  background 1, grid 10 (bright)\n",
             "\ncollision a2: 81  tests sprite 0, characters; a read gives 81: sprite 0, characters\n",
             "\n   0 at 10: y 78 x 3c pointer 7c+100 colour 2  glyph 37  shown\n",
             "\n   1 at 14: y 78 x 46 pointer fc+100 colour 7  glyph 07  shown\n",
             "\n   2 at 18: y f8 x 00 pointer 00 colour 0  glyph 0f from row 4  hidden (below line 213)\n",
             "\n  0.0 at 40: y b4 x 1e pointer fe+100 colour 3  glyph 0b  shown\n",
             "\n  0.1 at 44: y b4 x 2e pointer 0e colour 4  glyph 0d  shown\n",
             "\n  0.2 at 48: y b4 x 3e pointer 26 colour 5  glyph 10  shown\n",
             "\n  0.3 at 4c: y b4 x 4e pointer fe colour 6  glyph 2b  shown\n",
             "\n  0 at 00: y 3c x 64 colour 1 normal size  shape 01,03,07,0f,1f,3f,7f,ff  shown\n",
             "\n  1 at 04: y 96 x 78 colour 4 double size  shape 0f,0f,0f,0f,f0,f0,f0,f0  shown\n",
             "\n  2 at 08: y 00 x 00 colour 0 normal size  shape 00,00,00,00,00,00,00,00  hidden (off the screen)\n",
             "\ngrid: horizontal c0-c8 09 00 00 00 20 00 00 00 00, ninth row d0 on, vertical e0-e9 02 00 00 00 00 04 00 00 "
             "00 80\n",
             "\nsound aa: 00  off, volume 0, slow rate, feedback off; pattern a7-a9 000000 (bit 0 first)\n> \n",
         }) {
        SCOPED_TRACE(line);
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
    EXPECT_EQ(count_of(out, "\n"), 3 + 1 + 12 + 1 + 16 + 1 + 4 + 2 + 1);
}

TEST_F(CartTest, VdcDecodesTheSoundScene) {
    load_cartridge("tests/sound.bin");
    while (machine.bus.frame < 1) exec(machine);
    EXPECT_NE(run_debugger("vdc\n").find(
                  "\nsound aa: cf  on, volume 15, slow rate, feedback on; pattern a7-a9 000001 (bit 0 first)\n"),
              std::string::npos);
}

// Labels of both file forms: the old two-column one names code and data
// alike; the assembler's names the bank of a code label and keeps
// constants out of the code.
TEST_F(CartTest, LabelsKnowTheirKindAndBank) {
    symbols();
    // Bank 1 is selected: its routine at 600 is shown, bank 0's is not.
    EXPECT_EQ(run_debugger("di 600\n").substr(0, 33), "> one_draw:\n0600: 23,01  MOV A, #");
    EXPECT_EQ(run_debugger("r p1 a6\ndi 600\n").substr(0, 48), "> p1 set to a6\n> zero_draw:\n0600: 23,00  MOV A, ");
    // The BIOS's addresses are constants there: no label in its code.
    EXPECT_EQ(run_debugger("di 0\n").substr(0, 26), "> 0000: 04,0d  JMP $00d\n00");
    // b of a banked label stops only in that bank.
    const std::string out = run_debugger("b one_draw\nr pc 5ff\ngo 4\nr p1 a7\nr pc 5ff\ngo 4\nbl\n");
    EXPECT_EQ(count_of(out, "Breakpoint at 0600 (one_draw)"), 1) << out;
    EXPECT_NE(out.find("Breakpoint set at 1:0600 (one_draw)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("> 1:0600 (one_draw)  hits 1\n"), std::string::npos) << out;
    EXPECT_EQ(machine.cpu.pc, 0x600);
    EXPECT_EQ(machine.rom.rom, machine.rom.rom2);
    // A B:ADDR breakpoint, with no label file, stops in its bank alone too.
    clear_symbols();
    const std::string plain = run_debugger("bd all\nb 0:600\nr p1 a7\nr pc 5ff\ngo 3\nr p1 a6\nr pc 5ff\ngo 3\n");
    EXPECT_EQ(count_of(plain, "Breakpoint at 0600\n"), 1) << plain;
    EXPECT_EQ(machine.rom.rom, machine.rom.rom1);

    // The two-column form: names without a kind, shown for code and for data.
    char path[] = "/tmp/zorvic-old-sym-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "0000 reset\n0600 draw\n003f score\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    capture_stdout([&] { ASSERT_TRUE(load_symbols(path)); });
    unlink(path);
    EXPECT_EQ(run_debugger("di 0\n").substr(0, 14), "> reset:\n0000:");
    EXPECT_EQ(run_debugger("r p1 a7\ndi 600\n").substr(0, 29), "> p1 set to a7\n> draw:\n0600: ");
    EXPECT_EQ(run_debugger("r p1 a6\ndi 600\n").substr(0, 29), "> p1 set to a6\n> draw:\n0600: ");
    EXPECT_EQ(run_debugger("bd all\nwi score\nwl\n"),
              "> 1 breakpoint deleted\n> Watchpoint set on i[3f] (score)\n> i[3f] (score)  hits 0\n> \n");
}

}  // namespace
