#!/usr/bin/env bash
# Headless runs with no X server at all (DISPLAY unset): the sound test
# cartridge's WAV holds the generator's exact pattern, one buffer per frame;
# -frames ends with status 0 after exactly N frames; a timeline holding the
# right arrow for 30 frames moves the demo's sprite 30 steps; the same run
# twice gives the same bytes; and the run needs no display, sound card or
# keyboard. (The picture itself is compared with the window in
# test_picture.sh.)
source "$(dirname "$0")/lib.sh"

unset DISPLAY
SOUND="$ZORVIC_ROMS/tests/sound.bin"
DEMO="$ZORVIC_ROMS/demo.bin"
[ -f "$SOUND" ] && [ -f "$DEMO" ] || fail "missing test cartridges in $ZORVIC_ROMS"

# headless ARGS...: one run from the work folder, its status in ZRC.
headless() {
    timeout 60 "$ZORVIC_BIN" "$@" -headless </dev/null >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt"
    ZRC=$?
    grep -qE "runtime error|AddressSanitizer" "$E2E_WORK/err.txt" && fail "the sanitizer reported a fault"
    return 0
}

# The WAV's samples, one decimal value a line.
samples() { sox "$1" -t raw - | od -An -v -tu1 -w1; }

e2e_workdir

# 1. Sound. The cartridge plays one set bit with feedback at the slow rate:
# 21 samples at 240 (volume 15) and 483 at 0, repeating every 24 bits, and
# each buffer of 1152 samples starts the pattern again: 240 at 0-20, 504-524
# and 1008-1028. Headless, every frame's vertical blank renders one buffer.
headless "$SOUND" -frames=100 -wav=sound.wav
[ "$ZRC" -eq 0 ] || fail "sound: exit status $ZRC"
[ "$(soxi -r sound.wav)" = 20000 ] || fail "sound: rate $(soxi -r sound.wav)"
[ "$(soxi -c sound.wav)" = 1 ] || fail "sound: $(soxi -c sound.wav) channels"
[ "$(soxi -b sound.wav)" = 8 ] || fail "sound: $(soxi -b sound.wav) bits"
soxi -e sound.wav | grep -q "Unsigned" || fail "sound: not unsigned: $(soxi -e sound.wav)"
samples sound.wav | awk '
    { j = (NR - 1) % 1152; want = (j % 504) < 21 ? 240 : 0
      if ($1 != want) { printf "sample %d of buffer %d is %d, expected %d\n", j, int((NR - 1) / 1152), $1, want; bad = 1; exit } }
    END { if (!bad && NR != 99 * 1152) printf "%d samples, expected 99 buffers of 1152\n", NR }' >"$E2E_WORK/sound.txt"
[ -s "$E2E_WORK/sound.txt" ] && fail "sound: $(cat "$E2E_WORK/sound.txt")"
pass "WAV: 8-bit unsigned mono 20000 Hz, the 21-sample pulse every 504 samples in each of 99 buffers"

# 2. -frames=N ends with status 0 after exactly N frames: frame 1 has no
# vertical blank before it, each later frame one, so N frames render N - 1
# buffers.
for n in 1 2 37; do
    rm -f count.wav
    headless "$SOUND" -frames=$n -wav=count.wav
    [ "$ZRC" -eq 0 ] || fail "-frames=$n: exit status $ZRC"
    got=$(soxi -s count.wav)
    [ "$got" -eq $(( (n - 1) * 1152 )) ] || fail "-frames=$n: $got samples, expected $(( (n - 1) * 1152 ))"
done
pass "-frames=N: status 0 after exactly N frames (N = 1, 2, 37)"

# The timeline counts frames as the machine does: F4 pressed at frame 30 is
# seen at the next vertical blank, so when the debugger's "c" stops there its
# register display shows frame counter 0x1e. Its "q" ends the run, and the
# WAV is complete then too. (Without -debug: test_headless_debugger.sh.)
printf '30 press F4\n' >f4.txt
rm -f count.wav
printf 'c\nreg\nq\n' >debugger.txt
timeout 60 "$ZORVIC_BIN" "$SOUND" -headless -debug -input=f4.txt -wav=count.wav <debugger.txt >"$E2E_WORK/out.txt" 2>&1
ZRC=$?
[ "$ZRC" -eq 0 ] || fail "F4 at frame 30: exit status $ZRC"
grep -qE '^> Stopped by F4 at [0-9a-f]{4}$' "$E2E_WORK/out.txt" || fail "F4 at frame 30: c did not stop for F4"
grep -qE "clk: [0-9]+ +reg:[0-9] +count:[0-9a-f]+ +f:1e$" "$E2E_WORK/out.txt" ||
    fail "F4 at frame 30: the register display shows $(grep -oE 'f:[0-9a-f]+' "$E2E_WORK/out.txt")"
[ "$(soxi -s count.wav)" -eq $(( 30 * 1152 )) ] || fail "after q: $(soxi -s count.wav) samples, expected 30 buffers"
pass "timeline frame 30 is the machine's frame 0x1e; the debugger's q completes the WAV"

# 3. The demo's face sprite (object colour 3) starts at window column 74;
# each frame the right arrow is held moves it one step of two pixels.
FACE="rgb(255,154,97)"
face_at() { convert "$1" -fill black +opaque "$FACE" -format '%@' info:; }
cat >keys.txt <<'KEYS'
# hold the right arrow from frame 10 to frame 40
10 press Right
40 release Right
50 png mid.png
KEYS
headless "$DEMO" -frames=60 -input=keys.txt -png=moved.png
[ "$ZRC" -eq 0 ] || fail "timeline: exit status $ZRC"
headless "$DEMO" -frames=60 -png=still.png
[ "$(face_at still.png)" = "16x16+74+112" ] || fail "the sprite without input is at $(face_at still.png)"
[ "$(face_at moved.png)" = "16x16+134+112" ] || fail "after 30 frames of Right the sprite is at $(face_at moved.png)"
cmp -s mid.png moved.png || fail "the frame-50 shot differs from the last frame, though nothing moved after frame 40"
pass "timeline: 30 frames of Right move the sprite 60 pixels right; the frame shot is written"

# Save states from a timeline: F2 saves after the sprite has moved right,
# the left arrow moves it back, F3 loads the state, and the picture is the
# saved one again; F12 writes a screenshot of that picture. The cartridge is
# copied here, so its state file stays in this folder.
cp "$DEMO" states.bin
cat >states.txt <<'KEYS'
10 press Right
40 release Right
50 press F2
52 release F2
55 png saved.png
60 press Left
90 release Left
95 png away.png
100 press F3
102 release F3
105 png loaded.png
106 press F12
108 release F12
110 end
KEYS
rm -f states.bin.state zorvic-0001.png
headless states.bin -frames=300 -input=states.txt
[ "$ZRC" -eq 0 ] || fail "save states: exit status $ZRC"
grep -q '^State saved to states.bin.state$' "$E2E_WORK/out.txt" || fail "no save message"
grep -q '^State loaded from states.bin.state$' "$E2E_WORK/out.txt" || fail "no load message"
[ "$(face_at saved.png)" = "16x16+134+112" ] || fail "saved with the sprite at $(face_at saved.png)"
[ "$(face_at away.png)" = "16x16+74+112" ] || fail "after Left the sprite is at $(face_at away.png)"
cmp -s saved.png loaded.png || fail "the picture after F3 differs from the saved one"
cmp -s loaded.png zorvic-0001.png || fail "the F12 screenshot differs from the picture it was taken of"
pass "timeline F2, F3, F12: the state saved, the sprite moved away, the state loaded back, the screenshot written"

# The timeline's own end, before -frames runs out.
printf '5 end\n' >end.txt
rm -f count.wav
headless "$SOUND" -frames=100 -input=end.txt -wav=count.wav
[ "$ZRC" -eq 0 ] || fail "timeline end: exit status $ZRC"
[ "$(soxi -s count.wav)" -eq $(( 4 * 1152 )) ] || fail "timeline end: $(soxi -s count.wav) samples, expected 4 buffers"
pass "'5 end' ends the run after frame 5"

# 4. The same run twice, byte for byte.
mkdir -p again
headless "$DEMO" -frames=60 -input=keys.txt -png=again/moved.png -wav=moved.wav
headless "$DEMO" -frames=60 -input=keys.txt -png=again/moved2.png -wav=moved2.wav
cmp again/moved.png again/moved2.png || fail "two runs gave different PNG files"
cmp moved.wav moved2.wav || fail "two runs gave different WAV files"
cmp moved.png again/moved.png || fail "-wav changed the picture"
pass "the same run twice: identical PNG and WAV"

# 5. Nothing left beside the outputs, and no device was asked for.
ls -A | grep -q '\.tmp' && fail "temporary files left: $(ls -A | grep '\.tmp')"
grep -qiE "sound system|graphics|display" "$E2E_WORK/out.txt" && fail "unexpected message: $(cat "$E2E_WORK/out.txt")"
pass "no temporary files, no device messages"
