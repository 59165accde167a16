#!/usr/bin/env bash
# Exit statuses of the real program: 0 for a normal end, 1 for a failure after
# its message (the load failures are in test_startup.sh and test_bad_input.sh,
# the hot keys and the close button in test_run_loop.sh and test_picture.sh);
# and start-ups with standard descriptors closed, which must run as usual.
source "$(dirname "$0")/lib.sh"

e2e_start_x
e2e_workdir
printf '\x84\x00' >loop.bin
printf 's\nreg\nq\n' >script.txt
printf 's\n' >no-quit.txt

# name | status | what standard error must hold (empty: nothing) | command
while IFS='|' read -r name want err cmd; do
    eval "timeout 20 $cmd" 2>"$E2E_WORK/err.txt"
    rc=$?
    [ "$rc" -eq "$want" ] || fail "$name: exit status $rc, want $want"
    if [ -n "$err" ]; then
        grep -qF "$err" "$E2E_WORK/err.txt" || fail "$name: no '$err' on standard error"
    else
        [ ! -s "$E2E_WORK/err.txt" ] || fail "$name: unexpected standard error"
    fi
    pass "$name: status $want"
done <<'CASES'
usage|0||"$ZORVIC_BIN" >/dev/null
debugger ended by q|0||"$ZORVIC_BIN" loop.bin -debug -nosound <script.txt >/dev/null
debugger ended by the end of its script|0||"$ZORVIC_BIN" loop.bin -debug -nosound <no-quit.txt >/dev/null
no display|1||env DISPLAY= "$ZORVIC_BIN" loop.bin -nosound >/dev/null
missing cartridge|1||"$ZORVIC_BIN" missing.bin -nosound >/dev/null
usage on a full device|1|Could not write to standard output|"$ZORVIC_BIN" >/dev/full
debugger on a full device|1|Could not write to standard output|"$ZORVIC_BIN" loop.bin -debug -nosound <script.txt >/dev/full
CASES

# Start-ups with standard descriptors closed: the one closed is taken by
# /dev/null, never by the X connection or a file, so the run ends normally.
# name | redirections
while IFS='|' read -r name redirect; do
    eval "timeout 20 \"\$ZORVIC_BIN\" loop.bin -debug -nosound $redirect"
    rc=$?
    [ "$rc" -eq 0 ] || fail "$name: exit status $rc (124: it hung)"
    pass "$name: runs and ends with status 0"
done <<'CASES'
standard input closed|<&- >/dev/null 2>/dev/null
standard output closed|<script.txt >&- 2>/dev/null
standard error closed|<script.txt >/dev/null 2>&-
all three closed|<&- >&- 2>&-
CASES

# With standard output closed the script still runs: "pvideo" dumps to
# standard error, which is open.
printf 'pvideo\nq\n' >pvideo.txt
timeout 20 "$ZORVIC_BIN" loop.bin -debug -nosound <pvideo.txt >&- 2>"$E2E_WORK/err.txt"
rc=$?
[ "$rc" -eq 0 ] || fail "standard output closed: exit status $rc"
grep -q '^00:' "$E2E_WORK/err.txt" || fail "standard output closed: the script did not run"
pass "standard output closed: the script runs"
