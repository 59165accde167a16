// The instruction trace: every instruction executed, one line each, to a
// file, from the debugger's "trace FILE" or the whole run with -trace=FILE.
//
//   0400: 23,3f  MOV A, #3f          A:00 PSW:08 R0:00 R1:00 ... R7:00 cycles:1234
//
// The instruction part is the line "s" shows for the instruction (with the
// label line above it when a label names it); the values are those "reg"
// shows before it runs (R0-R7 of the selected bank), and cycles counts the
// machine cycles since start-up.
// The file goes through a large buffer to a temporary name beside it, and is
// put in place when the trace ends: on "trace off", on a new trace, and on
// every end of the process. While a trace is on, the run loop steps through
// the instruction hook, so it costs nothing when off.
#pragma once

#include <cstdint>
#include <string>

// Starts a trace to path, ending one already on. False, with the reason in
// error and nothing traced, when path cannot be written.
bool trace_start(const std::string& path, std::string& error);
// Completes the file; false, with the reason, when it could not be written.
bool trace_stop(std::string& error);
bool tracing();
const std::string& trace_path();
uint64_t trace_lines();  // instructions traced since trace_start

// The line of the instruction at pc, before it runs. The debugger's loops
// call it themselves; the run loop through the hook.
void trace_instruction();
