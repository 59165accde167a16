#!/usr/bin/env bash
# -record in the window: real key presses (held over several frames, F2 and
# F3 among them, Esc to end) are written as a timeline with a last "end";
# replayed headless it gives the window's last picture and WAV byte for byte.
# An unwritable -record is refused before the run.
source "$(dirname "$0")/lib.sh"

DEMO="$ZORVIC_ROMS/demo.bin"
[ -f "$DEMO" ] || fail "missing the demo cartridge in $ZORVIC_ROMS"

e2e_start_x
e2e_workdir
cp "$DEMO" demo.bin

"$ZORVIC_BIN" demo.bin -record=/nonexistent/rec.txt -frames=5 >"$E2E_WORK/out.txt" 2>&1
[ $? -eq 1 ] || fail "an unwritable -record: not refused with status 1"
grep -qF -- "-record=/nonexistent/rec.txt: cannot write /nonexistent/rec.txt" "$E2E_WORK/out.txt" ||
    fail "an unwritable -record: $(tail -n 1 "$E2E_WORK/out.txt")"
grep -q "Bios ROM loaded" "$E2E_WORK/out.txt" && fail "an unwritable -record: the run started"

e2e_launch demo.bin -record=rec.txt -png=window.png -wav=window.wav
e2e_wait_window

# A key held until the picture shows it: the face sprite moves.
_moved() { e2e_shot now.png && [ "$(e2e_demo_face now.png)" != "$(e2e_demo_face before.png)" ]; }
# The demo's face at its first place (window column 74) before any key.
_at_start() { e2e_shot before.png && [ "$(e2e_demo_face before.png)" = "16x16+74+112" ]; }
e2e_wait_until 20 _at_start || fail "the demo's face never showed at its start: $(e2e_demo_face before.png)"
# hold_until_moved KEY [keep]: holds KEY until the face has moved, then lets
# it go (unless "keep").
hold_until_moved() {
    e2e_shot before.png
    e2e_key_down "$1"
    e2e_wait_until 10 _moved || { e2e_key_up "$1"; fail "$1 held: the face never moved"; }
    [ "${2:-}" = keep ] || e2e_key_up "$1"
}
# hold_until_said KEY REGEX: holds KEY until the program's output says REGEX.
hold_until_said() {
    e2e_key_down "$1"
    e2e_wait_text "$E2E_WORK/out.txt" "$2" 10 || { e2e_key_up "$1"; fail "$1: never said $2"; }
    e2e_key_up "$1"
}
hold_until_moved Right
# F2 saves a state, F3 loads it back; each is held until it has acted.
hold_until_said F2 "^State saved"
hold_until_moved Left
hold_until_said F3 "^State loaded"
hold_until_moved Up keep
e2e_key_down Escape
e2e_wait_exit
xdotool keyup Up Escape 2>/dev/null
[ "$ZRC" -eq 0 ] || fail "the window's run: status $ZRC"
[ -s rec.txt ] || fail "no recording written"

for want in "press Right" "release Right" "press F2" "release F2" "press Left" "press F3" "press Up" "press Esc"; do
    grep -qE "^[0-9]+ $want\$" rec.txt || fail "the recording has no '$want': $(cat rec.txt)"
done
tail -n 1 rec.txt | grep -qE '^[0-9]+ end$' || fail "the recording's last line: $(tail -n 1 rec.txt)"
# Frame numbers never go back.
grep -vE '^#' rec.txt | awk '$1 < last { bad = 1 } { last = $1 } END { exit bad }' || fail "frames go back: $(cat rec.txt)"
pass "the recording holds every key change, F2 and F3 included, and ends with 'FRAME end'"

rm -f demo.bin.state.replayed
timeout 60 "$ZORVIC_BIN" demo.bin -headless -input=rec.txt -png=replay.png -wav=replay.wav </dev/null \
    >"$E2E_WORK/replay.txt" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "the replay: status $rc: $(tail -n 2 "$E2E_WORK/replay.txt")"
grep -q "^State loaded" "$E2E_WORK/replay.txt" || fail "the replay loaded no state"
cmp -s window.png replay.png || fail "the replay's last picture differs from the window's"
[ "$(soxi -s window.wav)" -gt 0 ] || fail "the window's WAV is empty"
cmp -s window.wav replay.wav || fail "the replay's WAV differs: $(soxi -s window.wav) and $(soxi -s replay.wav) samples"
pass "the headless replay of the recording: the same last picture and the same WAV ($(soxi -s window.wav) samples)"
