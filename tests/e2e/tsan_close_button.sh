#!/usr/bin/env bash
# The window's close button under ThreadSanitizer (a ZORVIC_TSAN build): the
# library's window thread runs the close callback while the emulation thread
# runs the machine, with sound playing on the library's audio thread. The run
# must end with status 0 and the sanitizer must report nothing.
source "$(dirname "$0")/lib.sh"

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
CLOSER="$E2E_WORK/close_window"
mkdir -p "$E2E_WORK"
g++ -o "$CLOSER" "$ZORVIC_SOURCE/tests/e2e/close_window.cpp" -lX11 || fail "could not build the close helper"

e2e_start_x
for scan in "" -scanlines; do
    e2e_workdir
    e2e_launch "$ZORVIC_ROMS/demo.bin" $scan
    e2e_wait_window 60
    # Some frames presented, so the threads have all been at work.
    e2e_wait_until 60 test -s "$E2E_WORK/sound.wav" || fail "no sound was played"
    "$CLOSER" "$WID" || fail "could not send the close request"
    e2e_wait_exit 60
    grep -q 'ThreadSanitizer' "$E2E_WORK/err.txt" && fail "close button ${scan:-normal}: ThreadSanitizer reported"
    [ "$ZRC" -eq 0 ] || fail "close button ${scan:-normal}: exit status $ZRC"
    pass "close button ${scan:-normal}: status 0, nothing reported"
done
