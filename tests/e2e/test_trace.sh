#!/usr/bin/env bash
# -trace=FILE: a headless run traces every instruction, the file is put in
# place at the end of the run, also when a termination signal ends it, and
# a file that cannot be written stops the program before the run. No X
# server is needed.
source "$(dirname "$0")/lib.sh"

unset DISPLAY
CART="$ZORVIC_ROMS/tests/debugger.bin"
SYM="$ZORVIC_ROMS/tests/debugger.sym"
[ -f "$CART" ] || fail "missing $CART"
e2e_workdir

# A whole run of 3 frames: the first instruction is the reset vector's, every
# line is whole, the labels of the bank that runs are in it.
"$ZORVIC_BIN" "$CART" -headless -frames=3 -sym="$SYM" -trace=run.trace </dev/null >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt"
rc=$?
[ "$rc" = 0 ] || fail "a traced run ended with status $rc"
[ -f run.trace ] || fail "no trace file"
first=$(head -n 1 run.trace)
[[ "$first" == "0000: 04,0d  JMP \$00d "*" A:00 PSW:08 R0:00 R1:00 R2:00 R3:00 R4:00 R5:00 R6:00 R7:00 cycles:0" ]] ||
    fail "first line: $first"
grep -q '^inner:$' run.trace || fail "no label line of bank 1's inner"
grep -q '^zero_draw:$' run.trace && fail "a label of bank 0, which never runs"
bad=$(grep -v -c -E '^[a-z_.0-9]+:$|cycles:[0-9]+$' run.trace)
[ "$bad" = 0 ] || fail "$bad lines are neither a label nor a whole instruction line"
lines=$(grep -c 'cycles:' run.trace)
[ "$lines" -gt 3000 ] || fail "only $lines instructions in 3 frames"
ls -A | grep -q '\.tmp' && fail "temporary files left: $(ls -A | grep '\.tmp')"
pass "a headless run of 3 frames traced $lines instructions"

# A run ended by SIGTERM: the trace is complete up to the end.
_under_way() { [ -n "$(ls -A | grep '^long\.trace\.tmp' | head -n 1)" ]; }
"$ZORVIC_BIN" "$CART" -headless -limit -trace=long.trace </dev/null >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt" &
ZPID=$!
e2e_wait_until 30 _under_way || fail "SIGTERM: the run did not get under way"
kill -TERM "$ZPID"
e2e_wait_exit 30
[ "$ZRC" -eq 143 ] || fail "SIGTERM: exit status $ZRC, expected 143"
[ -f long.trace ] || fail "SIGTERM: no trace file"
[ -z "$(tail -c 1 long.trace)" ] || fail "SIGTERM: the last line has no line end"
tail -n 1 long.trace | grep -q 'cycles:[0-9]*$' || fail "SIGTERM: the last line is cut: $(tail -n 1 long.trace)"
ls -A | grep -q '\.tmp' && fail "SIGTERM: temporary files left"
pass "SIGTERM: the trace is in place and whole"

# A trace that cannot be written: refused before anything runs.
"$ZORVIC_BIN" "$CART" -headless -frames=3 -trace=nofolder/run.trace </dev/null >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt"
rc=$?
[ "$rc" = 1 ] || fail "an unwritable trace: status $rc, expected 1"
grep -qx -- "-trace: cannot write nofolder/run.trace: No such file or directory" "$E2E_WORK/out.txt" ||
    fail "an unwritable trace: $(tail -n 1 "$E2E_WORK/out.txt")"
grep -q 'Bios ROM loaded' "$E2E_WORK/out.txt" && fail "the program started before refusing the trace"
"$ZORVIC_BIN" "$CART" -headless -trace= </dev/null >"$E2E_WORK/out.txt" 2>&1
[ $? = 1 ] && grep -qx -- "-trace needs a file name: -trace=FILE" "$E2E_WORK/out.txt" || fail "-trace= with no file"
pass "an unwritable trace stops the program before the run"
