#!/usr/bin/env bash
# The debugger under -headless, and headless runs that stop where the machine
# asks for the debugger. With -debug, "c" runs the machine headless until a
# breakpoint, the runaway guard, F4 from the timeline or the end of -frames,
# and the prompt comes back; "display" says there is no window. Without
# -debug such a stop prints one line on standard error saying why, completes
# the files and ends with status 2, never reading standard input; a file that
# cannot be completed makes it 1. Under -headless an unknown option is a
# start-up failure. No X server is needed, except for the one window case.
source "$(dirname "$0")/lib.sh"

unset DISPLAY
RUNAWAY="$ZORVIC_ROMS/tests/runaway.bin"
SOUND="$ZORVIC_ROMS/tests/sound.bin"
[ -f "$RUNAWAY" ] && [ -f "$SOUND" ] || fail "missing test cartridges in $ZORVIC_ROMS"
BUFFER=1152  # samples the generator renders at each vertical blank

# The runaway cartridge waits for three vertical blanks, then jumps from 40d
# to c81. The machine's first frame does no vertical-blank work, so two
# buffers of sound are rendered before it runs away.
RUNAWAY_LINE="Stopped: the program counter reached c81, past the cartridge's end (last instruction at 40d)"

# zorvic STDIN ARGS...: one run from the work folder; its status in ZRC.
zorvic() {
    local input=$1; shift
    timeout 60 "$ZORVIC_BIN" "$@" <"$input" >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt"
    ZRC=$?
    grep -qE "runtime error|AddressSanitizer|LeakSanitizer" "$E2E_WORK/err.txt" && fail "the sanitizer reported a fault"
    return 0
}

# What the program printed after its start-up lines.
after_start() { sed -n '/^Loading: /,$p' "$E2E_WORK/out.txt" | tail -n +2; }

# The debugger's output lines that start with a prompt, prompt removed.
answers() { after_start | grep '^> ' | sed 's/^> //'; }

no_temporaries() { ! ls -A | grep -q '\.tmp'; }

e2e_workdir

# 1. A breakpoint reached by "c", then "c" on to the runaway guard, steps past
# the end, and one more "c". The guard's line goes to standard output at each
# instruction past the end (as it always has); the line on standard error
# comes once per stop: after the first "c" that ran away and after the last
# one, not for the steps in between.
printf 'b leave\nc\nreg\nc\ns\ns\nc\nq\n' >script.txt
zorvic script.txt "$RUNAWAY" -debug -headless -sym="${RUNAWAY%.bin}.sym" -wav=out.wav -png=out.png
[ "$ZRC" -eq 0 ] || fail "breakpoint: exit status $ZRC, expected 0 after q"
answers >answers.txt
expected_answers='Breakpoint set at 040c (leave)
Breakpoint at 040c (leave)
PC: 040c  A: '
[ "$(head -n 3 answers.txt | sed '3s/A: .*/A: /')" = "$expected_answers" ] ||
    fail "breakpoint: the debugger answered
$(head -n 3 answers.txt)"
grep -qxE '(> )?40d ' "$E2E_WORK/out.txt" || fail "breakpoint: no runaway report 40d"
grep -qxF 'Stopped: the program counter passed c00 at 0c81' "$E2E_WORK/out.txt" ||
    fail "breakpoint: no stop line for the runaway after c"
grep -qxF 'c81 ' "$E2E_WORK/out.txt" && grep -qxF 'c82 ' "$E2E_WORK/out.txt" ||
    fail "breakpoint: the steps past the end did not each report"
expected_err="$RUNAWAY_LINE
Stopped: the program counter reached c84, past the cartridge's end (last instruction at c83)"
[ "$(cat "$E2E_WORK/err.txt")" = "$expected_err" ] || fail "breakpoint: standard error holds
$(cat "$E2E_WORK/err.txt")"
[ "$(soxi -s out.wav)" -eq $((2 * BUFFER)) ] || fail "breakpoint: $(soxi -s out.wav) samples, expected 2 buffers"
[ "$(identify -format '%wx%h' out.png 2>/dev/null)" = "320x200" ] || fail "breakpoint: no 320x200 -png"
no_temporaries || fail "breakpoint: temporary files left: $(ls -A)"
pass "-debug -headless: c stops at the breakpoint and at the runaway, the prompt comes back, q ends with 0"

# 2. "display" has no window to open: it says so and the prompt stays.
printf 'display\nreg\nq\n' >script.txt
zorvic script.txt "$RUNAWAY" -debug -headless
[ "$ZRC" -eq 0 ] || fail "display: exit status $ZRC"
answers | head -n 1 | grep -qxF 'There is no window under -headless: nothing to display' ||
    fail "display: the debugger answered $(answers | head -n 1)"
answers | sed -n 2p | grep -q '^PC: 0000 ' || fail "display: after it, $(answers | sed -n 2p)"
pass "-debug -headless: display says there is no window, the next command runs"

# 3. The run's own ends are stops under the debugger: -frames, then one frame
# more for each later "c"; and the timeline's "end".
printf 'c\nc\nreg\nq\n' >script.txt
zorvic script.txt "$SOUND" -debug -headless -frames=5
[ "$ZRC" -eq 0 ] || fail "-frames: exit status $ZRC"
[ "$(answers | grep -c '^Stopped by -frames=5 at ')" -eq 2 ] || fail "-frames: $(answers)"
# Six frame starts since power-on: frame counter 6.
answers | grep -qE ' f:6$' || fail "-frames: the register display shows $(answers | grep -oE 'f:[0-9a-f]+')"
printf '3 end\n' >end.txt
printf 'c\nq\n' >script.txt
zorvic script.txt "$SOUND" -debug -headless -input=end.txt
[ "$ZRC" -eq 0 ] || fail "timeline end: exit status $ZRC"
answers | grep -qE "^Stopped by the timeline's end \(end.txt:1\) at [0-9a-f]{4}" || fail "timeline end: $(answers)"
pass "-debug -headless: -frames and the timeline's end bring the prompt back"

# 4. F4 from the timeline without -debug (with it, test_headless.sh): status
# 2 with its line, the files complete, and standard input never read: here
# it is a FIFO with a writer that never writes, which would hang a run that
# read it.
printf '30 press F4\n' >f4.txt
mkfifo stdin.fifo
exec 7<>stdin.fifo
rm -f f4.wav f4.png
zorvic stdin.fifo "$SOUND" -headless -input=f4.txt -wav=f4.wav -png=f4.png
exec 7>&-
[ "$ZRC" -eq 2 ] || fail "F4 without -debug: exit status $ZRC, expected 2"
[ "$(cat "$E2E_WORK/err.txt")" = "Stopped: F4 from the timeline at frame 30 (the debugger needs -debug)" ] ||
    fail "F4 without -debug: standard error holds $(cat "$E2E_WORK/err.txt")"
[ -z "$(after_start)" ] || fail "F4 without -debug: printed $(after_start)"
[ "$(soxi -s f4.wav)" -eq $((30 * BUFFER)) ] || fail "F4 without -debug: $(soxi -s f4.wav) samples, expected 30 buffers"
[ "$(identify -format '%wx%h' f4.png 2>/dev/null)" = "320x200" ] || fail "F4 without -debug: no 320x200 -png"
no_temporaries || fail "F4 without -debug: temporary files left: $(ls -A)"
pass "F4 from the timeline without -debug: status 2, its line, the files complete, stdin unread"

# 5. The runaway guard without -debug: the guard's line as always, then the
# reason on standard error, the files complete, status 2.
rm -f ra.wav ra.png
zorvic /dev/null "$RUNAWAY" -headless -wav=ra.wav -png=ra.png
[ "$ZRC" -eq 2 ] || fail "runaway: exit status $ZRC, expected 2"
[ "$(after_start)" = "40d " ] || fail "runaway: printed $(after_start)"
[ "$(cat "$E2E_WORK/err.txt")" = "$RUNAWAY_LINE" ] || fail "runaway: standard error holds $(cat "$E2E_WORK/err.txt")"
[ "$(soxi -s ra.wav)" -eq $((2 * BUFFER)) ] || fail "runaway: $(soxi -s ra.wav) samples, expected 2 buffers"
[ "$(identify -format '%wx%h' ra.png 2>/dev/null)" = "320x200" ] || fail "runaway: no 320x200 -png"
no_temporaries || fail "runaway: temporary files left: $(ls -A)"
pass "runaway without -debug: status 2, '40d' on standard output, the reason on standard error, the files complete"

# 6. A failure outranks the stop. The folder of the outputs goes away while
# the run is held still (the limiter keeps frame 200, and F4, seconds away),
# so neither file can be completed when F4 stops it: status 1.
rm -rf gone && mkdir gone
printf '200 press F4\n' >f4late.txt
"$ZORVIC_BIN" "$SOUND" -headless -limit -input=f4late.txt -wav=gone/s.wav -png=gone/s.png </dev/null \
    >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt" &
ZPID=$!
_wav_opened() { [ -n "$(ls -A gone)" ]; }
e2e_wait_until 30 _wav_opened || fail "lost folder: the WAV was never opened"
kill -STOP "$ZPID"
rm -rf gone
kill -CONT "$ZPID"
e2e_wait_exit 60
[ "$ZRC" -eq 1 ] || fail "lost folder: exit status $ZRC, expected 1"
grep -qxF "Stopped: F4 from the timeline at frame 200 (the debugger needs -debug)" "$E2E_WORK/err.txt" ||
    fail "lost folder: no stop line in $(cat "$E2E_WORK/err.txt")"
grep -q '^-wav=gone/s.wav: ' "$E2E_WORK/err.txt" || fail "lost folder: no WAV message in $(cat "$E2E_WORK/err.txt")"
grep -q '^-png=gone/s.png: ' "$E2E_WORK/err.txt" || fail "lost folder: no PNG message in $(cat "$E2E_WORK/err.txt")"
if test -c /dev/full; then
    timeout 60 "$ZORVIC_BIN" "$RUNAWAY" -headless </dev/null >/dev/full 2>"$E2E_WORK/err.txt"
    rc=$?
    [ "$rc" -eq 1 ] || fail "runaway onto /dev/full: exit status $rc, expected 1"
    grep -qxF "$RUNAWAY_LINE" "$E2E_WORK/err.txt" || fail "runaway onto /dev/full: $(cat "$E2E_WORK/err.txt")"
    grep -q '^Could not write to standard output' "$E2E_WORK/err.txt" ||
        fail "runaway onto /dev/full: no message in $(cat "$E2E_WORK/err.txt")"
    pass "status 1 outranks 2: files that cannot be completed, standard output that cannot be written"
else
    pass "status 1 outranks 2: files that cannot be completed (/dev/full is not the device here: skipped)"
fi

# 7. An option the program does not know: under -headless a start-up
# failure naming it, with nothing run; in the window ignored, as always.
zorvic /dev/null "$SOUND" -headless -frame=50 -Nosuch
[ "$ZRC" -eq 1 ] || fail "unknown option: exit status $ZRC, expected 1"
got=$(sed -n '/^Zorvic starting...$/,$p' "$E2E_WORK/out.txt" | tail -n +2)
[ "$got" = "$(printf -- '-frame=50: unknown option\n-Nosuch: unknown option')" ] || fail "unknown option: printed
$got"
grep -q "Bios ROM loaded" "$E2E_WORK/out.txt" && fail "unknown option: the run started"
pass "unknown options under -headless: each named, status 1, nothing run"

e2e_start_x
printf 'q\n' >script.txt
zorvic script.txt "$SOUND" -frame=50 -debug -nosound
[ "$ZRC" -eq 0 ] || fail "unknown option in the window: exit status $ZRC"
grep -q 'unknown option' "$E2E_WORK/out.txt" && fail "unknown option in the window: refused"
[ "$(after_start)" = "> " ] || fail "unknown option in the window: printed $(after_start)"
pass "an unknown option without -headless is ignored, as before"
