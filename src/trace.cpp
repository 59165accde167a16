// The instruction trace: a buffered file behind an instruction hook.
#include "trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpu.h"
#include "debug.h"
#include "hooks.h"
#include "out_file.h"
#include "process.h"
#include "regs.h"

namespace {

constexpr size_t FILE_BUFFER = 1 << 20;  // bytes gathered before each write
constexpr int INSTRUCTION_COLUMN = 32;   // the values start here, after the instruction text

FILE* file = nullptr;
std::string target;  // the trace's name
std::string temp;    // where it is written until complete
uint64_t lines = 0;
bool write_failed = false;
int write_errno = 0;
bool task_added = false;
char buffer[FILE_BUFFER];

void on_instruction(uint16_t) { trace_instruction(); }

bool finish_on_exit() {
    std::string error;
    if (trace_stop(error)) return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

}  // namespace

bool trace_start(const std::string& path, std::string& error) {
    if (file && !trace_stop(error)) return false;
    if (!check_writable(path, error)) return false;
    if (!task_added && !(task_added = add_exit_task(finish_on_exit))) {
        error = "cannot trace to " + path + ": no room for another exit task";
        return false;
    }
    const std::string t = temp_name(path);
    FILE* f = std::fopen(t.c_str(), "w");
    if (!f) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!hooks_add_instruction(on_instruction)) {
        std::fclose(f);
        unlink(t.c_str());
        error = "cannot trace to " + path + ": every instruction hook slot is taken";
        return false;
    }
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    file = f;
    target = path;
    temp = t;
    lines = 0;
    write_failed = false;
    return true;
}

bool trace_stop(std::string& error) {
    if (!file) return true;
    hooks_remove_instruction(on_instruction);
    if (std::fflush(file) != 0 && !write_failed) {
        write_failed = true;
        write_errno = errno;
    }
    if (std::fclose(file) != 0 && !write_failed) {
        write_failed = true;
        write_errno = errno;
    }
    file = nullptr;
    if (write_failed) {
        error = "cannot write " + target + ": " + std::strerror(write_errno);
        unlink(temp.c_str());
        return false;
    }
    return commit_output(temp, target, error);
}

bool tracing() { return file != nullptr; }
const std::string& trace_path() { return target; }
uint64_t trace_lines() { return lines; }

void trace_instruction() {
    if (!file || write_failed) return;
    char text[DISASM_LINE_MAX];
    size_t needed = 0;
    disasm_line(pc, text, sizeof text, &needed);
    std::string whole;  // only for a label too long for text
    const char* full = text;
    if (needed >= sizeof text) {
        whole.assign(needed + 1, '\0');
        disasm_line(pc, &whole[0], whole.size());
        full = whole.c_str();
    }
    // A label line goes first, as "s" shows it; then the instruction line
    // without its line end, padded to the values.
    const char* line = full;
    if (const char* nl = std::strchr(full, '\n'); nl && nl[1]) {
        std::fwrite(full, 1, static_cast<size_t>(nl + 1 - full), file);
        line = nl + 1;
    }
    const int len = static_cast<int>(std::strlen(line)) - 1;
    const uint8_t* r = intRAM + reg_pnt;
    const int n = std::fprintf(file,
                               "%.*s%*s A:%02x PSW:%02x R0:%02x R1:%02x R2:%02x R3:%02x R4:%02x R5:%02x R6:%02x "
                               "R7:%02x cycles:%lld\n",
                               len, line, len < INSTRUCTION_COLUMN ? INSTRUCTION_COLUMN - len : 0, "", acc, psw_now(),
                               r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], static_cast<long long>(total_cycles()));
    if (n < 0) {
        write_failed = true;
        write_errno = errno;
    }
    lines++;
}
