// The end of the debugger's input frees the frame and collision buffers as
// "q" does, and the next input would make them anew: fresh pages from the
// sanitizer's allocator to fault in and clear, a tenth of an input's time.
// A target linked with -Wl,--wrap=_Z23release_display_buffersv (see
// fuzz/CMakeLists.txt) has the debugger's call come here: the buffers stay
// from input to input, and each input clears what it uses
// (fuzz_reset_machine, clear_machine_leftovers). fuzz_symbols keeps the real
// release, so the debugger's own path is still run.
extern "C" void __wrap__Z23release_display_buffersv() {}
