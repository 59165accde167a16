#!/usr/bin/env bash
# The sound on the host's audio output: start-up messages with a working
# sound card, the tone of a known pattern measured in the captured output,
# no sound at all with -nosound, and a sound card that cannot be set up.
#
# lib.sh points ALSA's default device at $E2E_WORK/sound.wav. The library
# mixes the 20000 Hz stream into that file at 44100 Hz, 16 bits, stereo.
source "$(dirname "$0")/lib.sh"

CART="$ZORVIC_ROMS/tests/sound.bin"
[ -f "$CART" ] || fail "missing $CART"
WAV="$E2E_WORK/sound.wav"

has_line() { grep -qxF -- "$2" "$1"; }

# The line numbers of LINES... in out.txt, which must all be there and in
# this order.
in_order() {
    local prev=0 n line
    for line in "$@"; do
        n=$(grep -nxF -- "$line" "$E2E_WORK/out.txt" | head -n 1 | cut -d: -f1)
        [ -n "$n" ] || fail "missing line: '$line'"
        [ "$n" -gt "$prev" ] || fail "line out of order: '$line'"
        prev=$n
    done
}

quit_with_esc() {
    e2e_key_down Escape
    e2e_wait_exit 20
    e2e_key_up Escape
    [ "$ZRC" = 0 ] || fail "$1: exit status $ZRC"
}

# Bytes of audio before the analysis: about 5.7 s of the library's mix, well
# over 100 repetitions of the pattern.
_enough_sound() { [ -f "$WAV" ] && [ "$(stat -c %s "$WAV")" -gt 1000000 ]; }

e2e_start_x

# 1. A working sound card, playing the cartridge's tone.
e2e_workdir
cp "$CART" sound.bin
e2e_launch sound.bin -wav=tap.wav
e2e_wait_window
e2e_wait_until 30 _enough_sound || fail "no sound reached the output"
quit_with_esc "with sound"
in_order "Initializing sound system..." "  Sound system initialized ok" "  Sound driver ALSA detected" \
    "Using Allegro Allegro 4.4.3, Unix"
pass "start-up messages with a sound card"

# The cartridge plays one set bit with feedback at the slow rate: a pulse of
# 21 samples (1.05 ms) every 24 bits (504 samples, 25.2 ms). Each buffer of
# 1152 samples (57.6 ms) starts the pattern again, so the third gap of each
# buffer is 57.6 - 2 x 25.2 = 7.2 ms.
sox "$WAV" -t dat - remix 1 | awk '
    { sub(/\r$/, "") }
    /^;/ { if ($2 == "Sample" && $3 == "Rate") rate = $4 + 0; next }
    # The first half second is left out: before its first buffer the
    # stream plays what the library put in it.
    skip++ < 22050 { next }
    { v[n++] = $2; h[sprintf("%.2f", $2)]++ }
    END {
        # The unset bits fill most of the time; the set bit is the most
        # common level far from theirs.
        for (k in h) if (rest == "" || h[k] > h[rest]) rest = k
        for (k in h) { d = k - rest; if (d < 0) d = -d
                       if (d > 0.2 && (pulse == "" || h[k] > h[pulse])) pulse = k }
        if (pulse == "") { print "FAIL one level only"; exit }
        d = pulse - rest; if (d < 0) d = -d
        if (d < 0.5) { printf "FAIL levels %s and %s too close\n", rest, pulse; exit }
        # Samples near neither level (resampling edges, the stream before its
        # first buffer) keep the state they follow.
        state = ""
        for (i = 0; i < n; i++) {
            dr = v[i] - rest; if (dr < 0) dr = -dr
            dp = v[i] - pulse; if (dp < 0) dp = -dp
            if (dr < 0.15) s = "r"; else if (dp < 0.15) s = "p"; else continue
            if (s == "p" && state == "r") start[starts++] = i
            if (s == "r" && state == "p" && starts > 0) {
                w = (i - start[starts - 1]) * 1000 / rate
                if (w > 0.95 && w < 1.15) good_width++; else bad_width++
            }
            state = s
        }
        for (i = 1; i < starts; i++) {
            g = (start[i] - start[i - 1]) * 1000 / rate
            if (g > 25.05 && g < 25.35) long++
            else if (g > 7.05 && g < 7.35) short++
            else other++
        }
        printf "rate %d levels %s %s pulses %d widths %d/%d gaps 25.2:%d 7.2:%d other:%d\n",
               rate, rest, pulse, starts, good_width, bad_width, long, short, other
        if (rate != 44100) print "FAIL rate"
        if (starts < 100) print "FAIL too few pulses"
        if (bad_width * 20 > good_width) print "FAIL pulse widths"
        if (other * 20 > long + short) print "FAIL gaps"
        if (long < 1.5 * short || long > 2.5 * short) print "FAIL two 25.2 ms gaps per buffer"
    }' >"$E2E_WORK/analysis.txt"
cat "$E2E_WORK/analysis.txt"
grep -q FAIL "$E2E_WORK/analysis.txt" && fail "the tone: $(grep FAIL "$E2E_WORK/analysis.txt" | tr '\n' ' ')"
pass "a 1.05 ms pulse every 25.2 ms, restarting with each buffer"

# The same run's -wav holds the buffers the generator rendered for the card,
# unresampled: each one the 21-sample pulse every 504 samples from its start.
[ "$(soxi -r tap.wav)/$(soxi -c tap.wav)/$(soxi -b tap.wav)" = "20000/1/8" ] ||
    fail "-wav: $(soxi -r tap.wav) Hz, $(soxi -c tap.wav) channels, $(soxi -b tap.wav) bits"
sox tap.wav -t raw - | od -An -v -tu1 -w1 | awk '
    { j = (NR - 1) % 1152; want = (j % 504) < 21 ? 240 : 0
      if ($1 != want) { printf "sample %d of buffer %d is %d, expected %d\n", j, int((NR - 1) / 1152), $1, want; exit } }
    END { if (NR < 1152 * 10 || NR % 1152) printf "%d samples: not whole buffers, or too few\n", NR }' >"$E2E_WORK/tap.txt"
[ -s "$E2E_WORK/tap.txt" ] && fail "-wav with a sound card: $(cat "$E2E_WORK/tap.txt")"
pass "-wav with a sound card: every buffer the card was given, sizes complete after Esc"

# 1b. The level follows the volume nibble. The same tone at several volumes
# (the cartridge's MOV A,#0xCF at 0x411 patched to 0xC0 | volume): silence
# stays where it is, each pulse is higher than the last by the same step,
# and nothing reaches either extreme, where a level would clip or wrap.
volume_levels=""
for vol in 1 4 8 12 15; do
    e2e_workdir
    python3 -c "import sys; b = bytearray(open(sys.argv[1], 'rb').read()); assert b[0x12] == 0xCF; \
b[0x12] = 0xC0 | int(sys.argv[2]); open('tone.bin', 'wb').write(b)" "$CART" "$vol" || fail "patching the volume"
    e2e_launch tone.bin
    e2e_wait_window
    e2e_wait_until 30 _enough_sound || fail "volume $vol: no sound reached the output"
    quit_with_esc "volume $vol"
    # The most common level is silence, the next most common the pulse.
    volume_levels+=$(sox "$WAV" -t dat - remix 1 | awk -v vol="$vol" '
        /^;/ { next }
        skip++ < 22050 { next }
        { h[sprintf("%.3f", $2)]++ }
        END {
            for (k in h) if (rest == "" || h[k] > h[rest]) rest = k
            for (k in h) if (k != rest && (pulse == "" || h[k] > h[pulse])) pulse = k
            printf "%s %s %s\n", vol, rest, pulse
        }')$'\n'
done
echo "$volume_levels" | awk '
    BEGIN { n = 0 }
    NF == 3 { vol[n] = $1; rest[n] = $2; pulse[n] = $3; n++ }
    END {
        for (i = 0; i < n; i++) {
            printf "volume %d: silence %s pulse %s\n", vol[i], rest[i], pulse[i]
            d = rest[i] - rest[0]; if (d < 0) d = -d
            if (d > 0.01) print "FAIL silence moves with the volume"
            if (pulse[i] <= rest[i]) print "FAIL pulse not above silence at volume " vol[i]
            if (rest[i] < -0.99 || pulse[i] > 0.99) print "FAIL a level at an extreme at volume " vol[i]
            if (i > 0 && pulse[i] <= pulse[i - 1]) print "FAIL pulse did not grow from volume " vol[i - 1] " to " vol[i]
            step[i] = (pulse[i] - rest[i]) / vol[i]
            if (i > 0 && (step[i] < 0.9 * step[0] || step[i] > 1.1 * step[0]))
                print "FAIL uneven step at volume " vol[i]
        }
        if (n != 5) print "FAIL measured " n " volumes"
    }' >"$E2E_WORK/volumes.txt"
cat "$E2E_WORK/volumes.txt"
grep -q FAIL "$E2E_WORK/volumes.txt" && fail "volume levels: $(grep FAIL "$E2E_WORK/volumes.txt" | tr '\n' ' ')"
pass "the level grows with the volume in equal steps and never wraps"

# 2. -nosound: no sound messages and nothing played.
e2e_workdir
cp "$CART" sound.bin
e2e_launch sound.bin -nosound
e2e_wait_window
quit_with_esc "-nosound"
has_line "$E2E_WORK/out.txt" "Loading: sound.bin Size: 2K" || fail "-nosound: the cartridge was not loaded"
SOUND_TEXTS="sound system|Sound driver|sound card|audio stream"
grep -qiE "$SOUND_TEXTS" "$E2E_WORK/out.txt" && fail "-nosound printed: $(grep -iE "$SOUND_TEXTS" "$E2E_WORK/out.txt")"
[ -e "$WAV" ] && fail "-nosound still opened the audio output"
pass "-nosound: no sound messages, no audio output"

# 3. A sound system that cannot be set up (more voices than any driver
# mixes): the error and its reason, sound off, and the emulation carries on.
printf '[sound]\ndigi_voices = 1000\n' >"$HOME/.allegrorc"
e2e_workdir
cp "$CART" sound.bin
e2e_launch sound.bin
e2e_wait_window
quit_with_esc "no sound card"
rm -f "$HOME/.allegrorc"
in_order "Initializing sound system..." "  ERROR: could not initialize sound card" \
    "   Insufficient digital voices available" "  Sound system disabled" "Using Allegro Allegro 4.4.3, Unix" \
    "Loading: sound.bin Size: 2K"
has_line "$E2E_WORK/out.txt" "  Sound system initialized ok" && fail "initialized ok after the error"
pass "sound card failure: message, sound off, the program runs on"
