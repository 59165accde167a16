#!/usr/bin/env bash
# Bad input to a headless run: each case prints its message naming the file
# and line, runs nothing (the BIOS is never loaded), ends with the status
# of every other start-up failure and leaves the folder as it found it,
# also for the outputs that were fine. No X server is needed for any of it.
source "$(dirname "$0")/lib.sh"

unset DISPLAY
CASE="$E2E_WORK/case"
mkdir -p "$E2E_WORK"

# A fresh folder with the BIOS, a cartridge and a timeline file of the
# case's own; the caller's command line refers to them by name.
new_case() {
    rm -rf "$CASE"
    mkdir -p "$CASE/sub"
    cp "$ZORVIC_ROMS/zorvicrom.bin" "$CASE/"
    cp "$ZORVIC_ROMS/tests/sound.bin" "$CASE/cart.bin"
    printf '%b' "$1" >"$CASE/keys.txt"
    cd "$CASE" || fail "no case folder"
}

snapshot() { find "$CASE" -printf '%p %y %s\n' | sort; }

# The status of every start-up failure (the README's table of statuses).
STARTUP_STATUS=1

# Each row: name | timeline (printf %b) | arguments | the expected message.
CASES=(
    "unknown key|1 press Up\n2 press Shift\n|cart.bin -input=keys.txt|keys.txt:2: unknown key name \"Shift\""
    "line that does not parse|# start\n5 hold A\n|cart.bin -input=keys.txt|keys.txt:2: expected FRAME press KEY, FRAME release KEY, FRAME png FILE or FRAME end"
    "frames out of order|20 press A\n10 release A\n|cart.bin -input=keys.txt|keys.txt:2: frame 10 comes after frame 20"
    "missing timeline||cart.bin -input=none.txt|none.txt: cannot read the input timeline: No such file or directory"
    "-frames 0||cart.bin -frames=0|-frames=0: the number of frames must be 1 or more"
    "-frames not a number||cart.bin -frames=lots|-frames=lots: the number of frames must be 1 or more"
    "-frames with no value of its own (it takes the kept value text)||cart.bin -frames|-frames=good.wav: the number of frames must be 1 or more"
    "PNG in a missing folder||cart.bin -png=none/out.png|-png=none/out.png: cannot write none/out.png: No such file or directory"
    "WAV onto a folder||cart.bin -wav=sub|-wav=sub: cannot write sub: it is a folder"
    "timeline shot in a missing folder|30 png none/shot.png\n|cart.bin -input=keys.txt|keys.txt:1: cannot write none/shot.png: No such file or directory"
)

BANNER_END="Zorvic starting..."
for row in "${CASES[@]}"; do
    IFS='|' read -r name timeline args message <<<"$row"
    new_case "$timeline"
    before=$(snapshot)
    # Good outputs beside the bad input: they must not appear either. They
    # come first, so that the case's own options win.
    # shellcheck disable=SC2086
    timeout 30 "$ZORVIC_BIN" -png=good.png -wav=good.wav $args -headless </dev/null \
        >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt"
    rc=$?
    [ "$rc" -eq "$STARTUP_STATUS" ] || fail "$name: exit status $rc, expected $STARTUP_STATUS"
    # Everything after the banner is the one message.
    got=$(sed -n "/^$BANNER_END\$/,\$p" "$E2E_WORK/out.txt" | tail -n +2)
    [ "$got" = "$message" ] || fail "$name: printed
$got
expected
$message"
    [ "$(snapshot)" = "$before" ] || fail "$name: files changed:
$(diff <(echo "$before") <(snapshot))"
    grep -qE "runtime error|AddressSanitizer" "$E2E_WORK/err.txt" && fail "$name: the sanitizer reported a fault"
    pass "$name: message, status $rc, nothing run or written"
done

# Two faults at once: both are reported, in the order of the checks.
new_case "1 press Nope\n"
before=$(snapshot)
timeout 30 "$ZORVIC_BIN" cart.bin -headless -frames=0 -input=keys.txt </dev/null >"$E2E_WORK/out.txt" 2>&1
rc=$?
[ "$rc" -eq "$STARTUP_STATUS" ] || fail "two faults: exit status $rc"
grep -qxF -- "-frames=0: the number of frames must be 1 or more" "$E2E_WORK/out.txt" || fail "two faults: no -frames message"
grep -qxF -- 'keys.txt:1: unknown key name "Nope"' "$E2E_WORK/out.txt" || fail "two faults: no timeline message"
grep -q "Bios ROM loaded" "$E2E_WORK/out.txt" && fail "two faults: the run started"
[ "$(snapshot)" = "$before" ] || fail "two faults: files changed"
pass "two faults: both reported, nothing run"
