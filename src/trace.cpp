// The instruction trace: a buffered file behind an instruction hook.
#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cpu.h"
#include "debug.h"
#include "hooks.h"
#include "main.h"
#include "out_file.h"
#include "process.h"
#include "regs.h"

namespace {

constexpr size_t FILE_BUFFER = 1 << 20;  // bytes gathered before each write
constexpr size_t LINE_ROOM = 256;        // the most one instruction's line takes, but a long label
constexpr int INSTRUCTION_COLUMN = 32;   // the values start here, after the instruction text

OutFile file;
bool on = false;
uint64_t lines = 0;
bool task_added = false;
char buffer[FILE_BUFFER];
size_t used = 0;  // bytes of buffer[] not yet written

void on_instruction(uint16_t) { trace_instruction(); }

bool finish_on_exit() {
    std::string error;
    if (trace_stop(error)) return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

void flush() {
    if (used) file.write(buffer, used);
    used = 0;
}

void put(const char* text, size_t n) {
    if (used + n > sizeof buffer) flush();
    if (n > sizeof buffer) {
        file.write(text, n);
        return;
    }
    std::memcpy(buffer + used, text, n);
    used += n;
}

}  // namespace

bool trace_start(const std::string& path, std::string& error) {
    if (on && !trace_stop(error)) return false;
    if (!task_added && !(task_added = add_exit_task(finish_on_exit))) {
        error = "cannot trace to " + path + ": no room for another exit task";
        return false;
    }
    if (!file.open(path, error)) return false;
    if (!hooks_add_instruction(on_instruction)) {
        file.abandon();
        error = "cannot trace to " + path + ": every instruction hook slot is taken";
        return false;
    }
    on = true;
    lines = 0;
    used = 0;
    return true;
}

bool trace_stop(std::string& error) {
    if (!on) return true;
    on = false;
    hooks_remove_instruction(on_instruction);
    flush();
    return file.commit(error);
}

bool tracing() { return on; }
const std::string& trace_path() { return file.target(); }
uint64_t trace_lines() { return lines; }

void trace_instruction() {
    if (!on) return;
    char text[DISASM_LINE_MAX];
    size_t needed = 0;
    disasm_line(machine.cpu.pc, text, sizeof text, &needed);
    std::string whole;  // only for a label too long for text
    const char* full = text;
    if (needed >= sizeof text) {
        whole.assign(needed + 1, '\0');
        disasm_line(machine.cpu.pc, &whole[0], whole.size());
        full = whole.c_str();
    }
    // A label line goes first, as "s" shows it; then the instruction line
    // without its line end, padded to the values.
    const char* line = full;
    if (const char* nl = std::strchr(full, '\n'); nl && nl[1]) {
        put(full, static_cast<size_t>(nl + 1 - full));
        line = nl + 1;
    }
    const int len = static_cast<int>(std::strlen(line)) - 1;
    if (used + LINE_ROOM + static_cast<size_t>(len) > sizeof buffer) flush();
    const uint8_t* r = machine.cpu.intRAM + machine.cpu.reg_pnt;
    const int n = std::snprintf(buffer + used, sizeof buffer - used,
                                "%.*s%*s A:%02x PSW:%02x R0:%02x R1:%02x R2:%02x R3:%02x R4:%02x R5:%02x R6:%02x "
                                "R7:%02x cycles:%lld\n",
                                len, line, len < INSTRUCTION_COLUMN ? INSTRUCTION_COLUMN - len : 0, "", machine.cpu.acc, psw_now(),
                                r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], static_cast<long long>(total_cycles()));
    if (n > 0) used += std::min(static_cast<size_t>(n), sizeof buffer - used - 1);
    lines++;
}
