// The edges of the process: the standard descriptors at start-up, the
// termination signals, and the things to finish on the way out.
//
// Start-up, in this order:
//   open_standard_descriptors();  // first of all: before anything opens a file
//   watch_standard_output();      // before the first message
//   note_inherited_signals();     // before the library installs its own handlers
//   allegro_init() ...
//   init_signals();               // after the library: ours replace its handlers
//
// A signal handler only records the signal and sets key_done, so the run loop
// stops before its next instruction. Whoever runs the machine outside the run
// loop (the debugger's long commands) polls pending_signal() between
// instructions. The process then ends through end_process, which finishes the
// registered tasks and turns the signal into status 128 + its number.
#pragma once

// Opens any of descriptors 0, 1 and 2 that is closed on /dev/null, so that no
// file or connection opened later takes its number.
void open_standard_descriptors();

// Makes standard output line by line (a log or a script watching it sees
// each message when it happens) and watched: the first write to it that
// fails is remembered with its reason for standard_output_error. SIGPIPE
// is ignored from here on, so a reader that goes away (the end of a pipe
// closed) is a failed write like a full device, never the end of the
// process: the run goes on, its files are completed, and the status is 1.
void watch_standard_output();

// The errno of the first failed write to standard output since
// watch_standard_output, or 0.
int standard_output_error();

// Records whether SIGINT, SIGTERM and SIGHUP came in ignored. A signal the
// parent left ignored (nohup, a background job) stays ignored.
void note_inherited_signals();

// Installs the handlers for SIGINT, SIGTERM and SIGHUP. Interrupted system
// calls are restarted, so a wait that must end on a signal goes through
// wait_readable. Safe to call more than once.
void init_signals();

// The number of the first termination signal received and not yet taken
// back with take_interrupt(), or 0. A relaxed load: cheap enough per
// instruction.
int pending_signal();

// True when the pending signal is SIGINT; it is then no longer pending. The
// debugger's long commands take it to stop and return to the prompt.
bool take_interrupt();

// Waits until fd has something to read (or its end, or an error) and returns
// true, or returns false as soon as a termination signal is pending, also one
// that arrives just before the wait would block.
bool wait_readable(int fd);

// A signal noted as received, as the handler does; for tests and for
// callers that turn another event into the same orderly end.
void raise_pending_signal(int sig);
void clear_pending_signal();

// Things to finish on the way out, whatever the reason for ending (an output
// file to complete, a device to release): run by finish_exit_tasks, newest
// first, each once. A task returns false when it failed (after saying why on
// standard error); the process then ends with status 1. Up to a handful of
// tasks; a registration past that is refused (false).
using ExitTask = bool (*)();
bool add_exit_task(ExitTask task);
bool finish_exit_tasks();  // false when any task failed
