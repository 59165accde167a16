#!/usr/bin/env bash
# Rewind from a headless timeline (-rewind): F6 held takes the demo back a
# frame per frame, silent; let go and given the same keys again, it reaches
# the same frame hash as a run that never went back, and its recording (cut back to
# the frame returned to, no F6 in it) replays to the same picture. Held past
# the ring's depth it stops at the oldest frame kept. The debugger's "back"
# against the hashes of a plain run, its limits, and a bad -rewind refused.
source "$(dirname "$0")/lib.sh"

unset DISPLAY
DEMO="$ZORVIC_ROMS/demo.bin"
[ -f "$DEMO" ] || fail "missing the demo cartridge in $ZORVIC_ROMS"

# headless STDIN ARGS...: one run from the work folder, its status in ZRC.
headless() {
    local input=$1; shift
    timeout 60 "$ZORVIC_BIN" "$DEMO" -headless "$@" <"$input" >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt"
    ZRC=$?
    grep -qE "runtime error|AddressSanitizer" "$E2E_WORK/err.txt" && fail "the sanitizer reported a fault"
    return 0
}
# The hash line of frame N in the last run's output.
hash_at() { sed -n "s/^\(> \)*frame $1 hash \([0-9a-f]*\)\$/\2/p" "$E2E_WORK/out.txt"; }

e2e_workdir

# 1. The plain run: Right, then Down, hashes at history frames 80 to 98,
# 140 and 200.
printf '10 press Right\n60 release Right\n80 press Down\n80 hash\n88 hash\n93 hash\n98 hash\n' >plain.txt
printf '130 release Down\n140 hash\n200 hash\n201 end\n' >>plain.txt
headless /dev/null -input=plain.txt -png=plain.png
[ "$ZRC" -eq 0 ] || fail "the plain run: status $ZRC"
want140=$(hash_at 140) want200=$(hash_at 200)
want80=$(hash_at 80) want88=$(hash_at 88) want93=$(hash_at 93) want98=$(hash_at 98)
[ -n "$want140" ] && [ -n "$want200" ] || fail "the plain run printed no hashes: $(cat "$E2E_WORK/out.txt")"

# 2. The same keys to frame 100, F6 held from 100 to 120: 20 frames shown
# going back from frame 99 take the machine to frame 79, so from frame 120
# on the history is 40 frames behind the frames shown. Down comes again at
# history frame 80 (shown frame 120), and the hashes of history frames 140
# and 200 are those of shown frames 180 and 240. While going back, shown
# frame 100 + n is history frame 98 - n, its picture included.
printf '10 press Right\n60 release Right\n80 press Down\n100 release Down\n100 press F6\n' >rewind.txt
printf '100 hash\n105 hash\n110 hash\n118 hash\n120 release F6\n' >>rewind.txt
printf '120 press Down\n170 release Down\n180 hash\n240 hash\n241 end\n' >>rewind.txt
headless /dev/null -rewind=5 -input=rewind.txt -record=rec.txt -png=rewound.png
[ "$ZRC" -eq 0 ] || fail "the rewound run: status $ZRC: $(tail -n 2 "$E2E_WORK/out.txt")"
for pair in 100:$want98 105:$want93 110:$want88 118:$want80; do
    [ -n "${pair#*:}" ] && [ "$(hash_at "${pair%%:*}")" = "${pair#*:}" ] ||
        fail "going back, shown frame ${pair%%:*}: hash $(hash_at "${pair%%:*}"), the plain run's ${pair#*:}"
done
[ "$(hash_at 180)" = "$want140" ] || fail "history frame 140: hash $(hash_at 180), the plain run's $want140"
[ "$(hash_at 240)" = "$want200" ] || fail "history frame 200: hash $(hash_at 240), the plain run's $want200"
cmp -s plain.png rewound.png || fail "the rewound run's last picture differs from the plain run's"
pass "F6 back 20 frames: each frame shown as the plain run had it; the same keys again: its hashes 40 frames later"

# The recording is the history played: Down from 80 to 130 (the first Down,
# cut off by the rewind, is not in it), no F6, the end at history frame 201.
want_rec='10 press Right
60 release Right
80 press Down
130 release Down
201 end'
[ "$(grep -v '^#' rec.txt)" = "$want_rec" ] || fail "the recording:
$(cat rec.txt)"
headless /dev/null -input=rec.txt -png=replay.png
[ "$ZRC" -eq 0 ] || fail "the replay: status $ZRC"
cmp -s rewound.png replay.png || fail "the recording's replay ends on another picture"
pass "the recording is cut back to the frame returned to, holds no F6, and replays to the same picture"

# 3. Past the depth: a ring of 1 second (60 frames) held back for 100 frames
# from frame 150 stops at frame 90, the oldest kept; the run ends at shown
# frame 260, history frame 101.
printf '150 press F6\n250 release F6\n' >deep.txt
headless /dev/null -rewind=1 -input=deep.txt -frames=260 -record=deep_rec.txt
[ "$ZRC" -eq 0 ] || fail "held past the depth: status $ZRC"
[ "$(tail -n 1 deep_rec.txt)" = "101 end" ] || fail "held past the depth: the recording ends $(tail -n 1 deep_rec.txt)"
# Without -rewind a headless run keeps nothing: F6 does nothing.
headless /dev/null -input=deep.txt -frames=260 -record=off_rec.txt
[ "$(tail -n 1 off_rec.txt)" = "260 end" ] || fail "F6 without -rewind: the recording ends $(tail -n 1 off_rec.txt)"
pass "F6 stops at the oldest frame the ring keeps; without -rewind a headless run does not go back"

# Silent while going back: the sound cartridge's tone holds until F6 at
# frame 100, the buffers rendered while it is held (to frame 200) are silence,
# and the tone comes back after. Each tenth of the WAV is 3333 samples, 10
# frames.
SOUND="$ZORVIC_ROMS/tests/sound.bin"
printf '100 press F6\n200 release F6\n' >f6.txt
timeout 60 "$ZORVIC_BIN" "$SOUND" -headless -rewind=5 -input=f6.txt -frames=300 -wav=f6.wav </dev/null >/dev/null 2>&1 ||
    fail "the sound cartridge with F6: status $?"
python3 - f6.wav <<'PY' || fail "the sound while F6 was held"
import sys
d = open(sys.argv[1], "rb").read()[44:]
loud = [any(d[i:i + 3333]) for i in range(0, len(d), 3333)]
if not all(loud[0:9]) or any(loud[11:18]) or not all(loud[20:27]):
    sys.exit("tenths with sound: %s" % "".join("x" if l else "." for l in loud))
PY
pass "the frames run while F6 is held are not heard; the sound comes back after"

# 4. The debugger: F4 at frame 100, back 10 to frame 90 (the registers show
# the frame counter at 5a), on with c (F4 still held stops it once more):
# shown frame 120 is history frame 110 of a plain run.
printf '10 press Right\n60 release Right\n110 hash\n111 end\n' >plain2.txt
headless /dev/null -input=plain2.txt
want110=$(hash_at 110)
printf '10 press Right\n60 release Right\n100 press F4\n101 release F4\n120 hash\n121 end\n' >dbg.txt
printf 'c\nback 10\nc\nc\nq\n' >script.txt
headless script.txt -debug -rewind=5 -input=dbg.txt
[ "$ZRC" -eq 0 ] || fail "back: status $ZRC"
grep -q "^> Back 10 frames, at frame 90\$" "$E2E_WORK/out.txt" || fail "back: $(grep -i back "$E2E_WORK/out.txt")"
grep -A1 "Back 10 frames" "$E2E_WORK/out.txt" | grep -qE '^PC: [0-9a-f]{4} .* f:5a$' ||
    fail "back: the registers line: $(grep -A1 'Back 10' "$E2E_WORK/out.txt")"
[ -n "$want110" ] && [ "$(hash_at 120)" = "$want110" ] || fail "back: hash $(hash_at 120), the plain run's $want110"
pass "back 10 in the debugger, then c: the plain run's hash 10 frames later"

# Its limits: beyond the depth, with nothing older, and with the ring off.
printf 'back 301\nback 0\nback\nq\n' >limits.txt
headless limits.txt -debug -rewind=5
grep -q "^> back takes a number of frames from 1 to 300\$" "$E2E_WORK/out.txt" || fail "back 301: $(grep '^> ' "$E2E_WORK/out.txt")"
[ "$(grep -c 'back takes a number' "$E2E_WORK/out.txt")" -eq 2 ] || fail "back 0 was not refused"
grep -q "^> No older frame is kept\$" "$E2E_WORK/out.txt" || fail "back at power-on: $(grep '^> ' "$E2E_WORK/out.txt")"
printf 'back\nq\n' >off.txt
headless off.txt -debug
grep -q "^> back needs the rewind ring: it is off" "$E2E_WORK/out.txt" || fail "back with the ring off: $(grep '^> ' "$E2E_WORK/out.txt")"
pass "back refuses 0 and more than the depth, says when nothing older is kept or the ring is off"

# 5. A bad -rewind is refused before the run.
for bad in -1 601 ten; do
    headless /dev/null -rewind=$bad -frames=5
    [ "$ZRC" -eq 1 ] || fail "-rewind=$bad: status $ZRC"
    grep -qF -- "-rewind=$bad: the seconds kept must be 0 (off) to 600" "$E2E_WORK/out.txt" ||
        fail "-rewind=$bad: $(tail -n 1 "$E2E_WORK/out.txt")"
    grep -q "Bios ROM loaded" "$E2E_WORK/out.txt" && fail "-rewind=$bad: the run started"
done
pass "-rewind outside 0 to 600 seconds is refused with status 1 before the run"
