#!/usr/bin/env bash
# The README's "Testing your cartridge in CI" example runs as written, with
# no display: the first run stores its results, the second finds them
# unchanged, the timeline's shot and both outputs are there, and the fire
# button held by the timeline is heard in the WAV.
source "$(dirname "$0")/lib.sh"

unset DISPLAY
README="$ZORVIC_SOURCE/README.md"
EXAMPLE=$(awk '/^## Testing your cartridge in CI/ { on = 1 } on && /^```sh/ { code = 1; next } code && /^```/ { exit } code' "$README")
[ -n "$EXAMPLE" ] || fail "no example in the README's CI section"

# A source folder as the example expects it: build/ (this build) and roms/.
rm -rf "$E2E_WORK/src"
mkdir -p "$E2E_WORK/src"
ln -s "$(dirname "$ZORVIC_BIN")" "$E2E_WORK/src/build"
ln -s "$ZORVIC_SOURCE/roms" "$E2E_WORK/src/roms"

run_example() { (cd "$E2E_WORK/src" && timeout 120 bash -e -c "$EXAMPLE") >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt"; }

run_example || fail "the first run of the example failed"
for f in cart.bin keys.txt out.png out.wav fire.png good.png good.wav; do
    [ -s "$E2E_WORK/src/ci/$f" ] || fail "the example made no $f"
done
grep -qxF "pixels that differ: 0" "$E2E_WORK/out.txt" || fail "first run: $(grep pixels "$E2E_WORK/out.txt")"
run_example || fail "the second run of the example failed"
grep -qxF "picture and sound unchanged" "$E2E_WORK/out.txt" || fail "second run: results changed"
# Fire held from frame 100 to 130 plays the demo's tone.
sox "$E2E_WORK/src/ci/out.wav" -t raw - | od -An -v -tu1 | tr -s ' ' '\n' | grep -qv '^0*$' ||
    fail "the example's WAV is silent, though fire was held"
pass "the README's CI example runs as written and finds its results unchanged"
