#!/usr/bin/env bash
# Expectations in the timeline: expect-png that holds ends with status 0; a
# picture one pixel off ends at that frame with status 3, the count 1 and the
# frame in FILE.actual.png (an older one and a link in its place replaced,
# the link's target untouched); a missing, malformed or other-sized expected
# picture is refused before the run with status 1; hash prints a line that
# expect-hash then holds to, and a wrong hash ends with status 3 and both.
source "$(dirname "$0")/lib.sh"

unset DISPLAY
DEMO="$ZORVIC_ROMS/demo.bin"
[ -f "$DEMO" ] || fail "missing the demo cartridge in $ZORVIC_ROMS"

# headless ARGS...: one run from the work folder, its status in ZRC.
headless() {
    timeout 60 "$ZORVIC_BIN" "$DEMO" -headless "$@" </dev/null >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt"
    ZRC=$?
    grep -qE "runtime error|AddressSanitizer" "$E2E_WORK/err.txt" && fail "the sanitizer reported a fault"
    return 0
}

e2e_workdir

# The approved picture: frame 40 of a run holding Right from frame 10.
printf '10 press Right\n40 png approved.png\n41 end\n' >record.txt
headless -input=record.txt
[ "$ZRC" -eq 0 ] && [ -f approved.png ] || fail "approving: status $ZRC, no approved.png"

# 1. It holds: status 0, nothing said about it.
printf '10 press Right\n40 expect-png approved.png\n60 end\n' >ci.txt
headless -input=ci.txt
[ "$ZRC" -eq 0 ] || fail "holding: status $ZRC: $(tail -n 2 "$E2E_WORK/out.txt")"
grep -q "differ" "$E2E_WORK/out.txt" && fail "holding: $(grep differ "$E2E_WORK/out.txt")"
[ -e approved.png.actual.png ] && fail "holding: an .actual.png was written"
pass "expect-png of the same frame holds: status 0, no .actual.png"

# 2. One pixel off (as true colour, as another tool saves it): status 3 at
# frame 40 with the count 1, the run ending there (no frame 60), the frame
# written beside the picture over an older .actual.png.
convert approved.png -fill 'rgb(1,2,3)' -draw 'point 7,9' -type TrueColor one_off.png
printf '10 press Right\n40 expect-png one_off.png\n40 png after.png\n60 png late.png\n' >ci.txt
echo old >one_off.png.actual.png
headless -input=ci.txt -png=last.png
[ "$ZRC" -eq 3 ] || fail "one pixel: status $ZRC, expected 3"
grep -qxF "ci.txt:2: frame 40: 1 pixel differs from one_off.png; the frame is in one_off.png.actual.png" "$E2E_WORK/out.txt" ||
    fail "one pixel: printed $(tail -n 2 "$E2E_WORK/out.txt")"
cmp -s one_off.png.actual.png approved.png || fail "one pixel: the .actual.png is not the frame"
cmp -s last.png approved.png || fail "one pixel: -png is not the frame the run ended on"
[ -e after.png ] || [ -e late.png ] && fail "one pixel: the timeline went on past the failure"
pass "one pixel off: status 3, '1 pixel differs', the frame in .actual.png, the run ended at once, -png complete"

# A link in the .actual.png's place is replaced, and its target kept.
echo target >kept.txt
rm -f one_off.png.actual.png
ln -s kept.txt one_off.png.actual.png
printf '10 press Right\n40 expect-png one_off.png\n' >ci.txt
headless -input=ci.txt
[ "$ZRC" -eq 3 ] || fail "link: status $ZRC, expected 3"
[ -L one_off.png.actual.png ] && fail "link: still a link"
[ "$(cat kept.txt)" = target ] || fail "link: written through"
cmp -s one_off.png.actual.png approved.png || fail "link: the .actual.png is not the frame"
pass "a link at .actual.png: replaced by the picture, its target untouched"

# The failure to write the .actual.png outranks the failed expectation.
mkdir -p ro && cp one_off.png ro/ && chmod a-w ro
printf '10 press Right\n40 expect-png ro/one_off.png\n' >ci.txt
headless -input=ci.txt
chmod u+w ro
if [ "$(id -u)" -ne 0 ]; then
    [ "$ZRC" -eq 1 ] || fail "unwritable .actual.png: status $ZRC, expected 1"
    grep -q "cannot write ro/one_off.png.actual.png" "$E2E_WORK/out.txt" ||
        fail "unwritable .actual.png: printed $(tail -n 2 "$E2E_WORK/out.txt")"
    pass "an .actual.png that cannot be written: status 1"
fi

# 3. Refused before the run (nothing loaded, no frame run): missing, not a
# PNG, another size.
printf 'not a picture\n' >text.png
convert approved.png -resize 160x100! small.png
while IFS='|' read -r what file message; do
    printf '5 expect-png %s\n' "$file" >ci.txt
    headless -input=ci.txt
    [ "$ZRC" -eq 1 ] || fail "$what: status $ZRC, expected 1"
    grep -qF "ci.txt:1: $message" "$E2E_WORK/out.txt" || fail "$what: printed $(tail -n 2 "$E2E_WORK/out.txt")"
    grep -q "Bios ROM loaded" "$E2E_WORK/out.txt" && fail "$what: the run started"
done <<'EOF'
missing|none.png|cannot read none.png: No such file or directory
not a PNG|text.png|cannot read text.png: not a PNG picture
a folder|ro|cannot read ro: it is a folder
another size|small.png|small.png is 160 x 100, the frames are 320 x 200
EOF
pass "missing, malformed, folder and other-sized expected pictures: status 1 before the run"

# 4. hash, then expect-hash with what it printed: status 0; with one digit
# changed: status 3 and both hashes.
printf '10 press Right\n40 hash\n41 end\n' >ci.txt
headless -input=ci.txt
[ "$ZRC" -eq 0 ] || fail "hash: status $ZRC"
line=$(grep -E '^frame 40 hash [0-9a-f]{16}$' "$E2E_WORK/out.txt") || fail "hash: printed $(tail -n 2 "$E2E_WORK/out.txt")"
h=${line##* }
printf '10 press Right\n40 expect-hash %s\n41 end\n' "$h" >ci.txt
headless -input=ci.txt
[ "$ZRC" -eq 0 ] || fail "expect-hash holding: status $ZRC: $(tail -n 2 "$E2E_WORK/out.txt")"
wrong=$(printf '%016x' $(( 0x$h ^ 1 )))
printf '10 press Right\n40 expect-hash %s\n60 png late.png\n' "$wrong" >ci.txt
headless -input=ci.txt
[ "$ZRC" -eq 3 ] || fail "expect-hash failing: status $ZRC, expected 3"
grep -qxF "ci.txt:2: frame 40: hash $h, expected $wrong" "$E2E_WORK/out.txt" ||
    fail "expect-hash failing: printed $(tail -n 2 "$E2E_WORK/out.txt")"
[ -e late.png ] && fail "expect-hash failing: the timeline went on"
# Another history gives another hash.
printf '11 press Right\n40 expect-hash %s\n' "$h" >ci.txt
headless -input=ci.txt
[ "$ZRC" -eq 3 ] || fail "expect-hash of another run: status $ZRC, expected 3"
pass "hash printed as 16 hex digits; expect-hash holds to it (0), one bit off fails (3, both printed)"
