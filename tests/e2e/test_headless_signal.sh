#!/usr/bin/env bash
# A headless run ended by a termination signal ends in order: status 128 +
# the signal, and the WAV file in place with its sizes complete and whole
# buffers, the -png written; no temporary file is left. No X server is needed.
source "$(dirname "$0")/lib.sh"

unset DISPLAY
SOUND="$ZORVIC_ROMS/tests/sound.bin"
[ -f "$SOUND" ] || fail "missing $SOUND"
e2e_workdir

# Some buffers written to the temporary file: the run is under way.
_under_way() {
    local t
    t=$(ls -A | grep '^sound\.wav\.tmp' | head -n 1)
    [ -n "$t" ] && [ "$(stat -c %s "$t")" -gt $(( 20 * 1152 )) ]
}

# (A background job of a script starts with SIGINT ignored, and the program
# keeps it so; SIGTERM and SIGHUP reach it.)
for sig in TERM HUP; do
    rm -f sound.wav shot.png
    # The limiter keeps the run at the console's pace, so the file grows slowly.
    "$ZORVIC_BIN" "$SOUND" -headless -limit -wav=sound.wav -png=shot.png </dev/null >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt" &
    ZPID=$!
    e2e_wait_until 30 _under_way || fail "$sig: the run did not get under way"
    [ -e sound.wav ] && fail "$sig: the WAV is in place before the run ended"
    kill -"$sig" "$ZPID"
    e2e_wait_exit 30
    want=$(( 128 + $(kill -l "$sig") ))
    [ "$ZRC" -eq "$want" ] || fail "SIG$sig: exit status $ZRC, expected $want"
    [ -f sound.wav ] || fail "SIG$sig: no WAV file"
    samples=$(soxi -s sound.wav) || fail "SIG$sig: the WAV does not read"
    [ "$samples" -gt 0 ] && [ $(( samples % 1152 )) -eq 0 ] || fail "SIG$sig: $samples samples, not whole buffers"
    [ "$(sox sound.wav -t raw - | wc -c)" -eq "$samples" ] || fail "SIG$sig: the header's size is not the data's"
    [ "$(identify -format '%wx%h' shot.png 2>/dev/null)" = "320x200" ] || fail "SIG$sig: no 320x200 -png"
    ls -A | grep -q '\.tmp' && fail "SIG$sig: temporary files left: $(ls -A | grep '\.tmp')"
    pass "SIG$sig: status $ZRC, the WAV complete with $samples samples"
done
