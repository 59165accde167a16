#!/usr/bin/env bash
# The demo cartridge (roms/demo/demo.asm) as a user meets it: the arrows move
# the face sprite, touching the diamond turns the background red, a console
# key shows its glyph after "KEY:", right Shift plays a tone, Esc ends the
# program with status 0. Also leaves $E2E_WORK/demo.png, the picture used in
# the README.
source "$(dirname "$0")/lib.sh"

CART="$ZORVIC_ROMS/demo.bin"
[ -f "$CART" ] || fail "missing $CART"

# Window coordinates: frame-buffer column c, line l is shown at (c + 10, l - 24).
BG_X=260; BG_Y=66           # an empty place inside the box (column 250, line 90)
KEY_X=162; KEY_Y=28         # the key's character: x register 84, line 52

# Colours as shown: the palette's 6-bit components widened by the library.
# Compared with a tolerance of 2 per component, since the widening may round.
BLUE="0,0,255"              # background 1
RED="206,0,0"               # background 4
ORANGE="255,153,97"         # sprite colour 3 (palette 19): the face
WHITE="255,255,255"         # character colour 7: the key's glyph

# near R,G,B R,G,B: true when each component differs by at most 2.
near() {
    local IFS=,
    local a=($1) b=($2) i d
    for i in 0 1 2; do
        d=$(( ${a[$i]} - ${b[$i]} ))
        [ "${d#-}" -le 2 ] || return 1
    done
}

SHOT="$E2E_WORK/shot.png"
shoot() { e2e_shot "$SHOT"; }

# bg_is R,G,B: a fresh screenshot shows that colour at the probe.
BG_LAST=""
bg_is() {
    shoot || return 1
    BG_LAST=$(e2e_pixel "$SHOT" "$BG_X" "$BG_Y")
    near "$BG_LAST" "$1"
}

# Prints "minx miny maxx maxy" of the pixels of the last screenshot that
# have colour R,G,B (within the tolerance), or "none".
box_of() {
    local rgb=$1
    convert "$SHOT" -depth 8 rgb:- | od -An -v -tu1 -w960 | awk -v c="$rgb" '
        BEGIN { split(c, t, ","); n = 0 }
        function close_to(v, w) { return v - w <= 2 && w - v <= 2 }
        {
            for (x = 0; x < 320; x++) {
                if (close_to($(3 * x + 1), t[1]) && close_to($(3 * x + 2), t[2]) && close_to($(3 * x + 3), t[3])) {
                    y = NR - 1
                    if (n == 0 || x < x0) x0 = x
                    if (n == 0 || x > x1) x1 = x
                    if (n == 0 || y < y0) y0 = y
                    if (n == 0 || y > y1) y1 = y
                    n++
                }
            }
        }
        END { if (n) print x0, y0, x1, y1; else print "none" }'
}

# The seven rows of the key's character in the last screenshot, as hex
# bytes with bit 7 the leftmost pixel: each glyph pixel is a 2 x 2 block.
key_rows() {
    convert "$SHOT" -depth 8 rgb:- | od -An -v -tu1 -w960 | awk -v x0=$KEY_X -v y0=$KEY_Y '
        function close_to(v, w) { return v - w <= 2 && w - v <= 2 }
        NR - 1 >= y0 && NR - 1 < y0 + 14 && (NR - 1 - y0) % 2 == 0 {
            b = 0
            for (i = 0; i < 8; i++) {
                x = x0 + 2 * i
                if (close_to($(3 * x + 1), 255) && close_to($(3 * x + 2), 255) && close_to($(3 * x + 3), 255))
                    b += 2 ^ (7 - i)
            }
            out = out (out == "" ? "" : " ") sprintf("%02x", b)
        }
        END { print out }'
}

KEY_LAST=""
key_shows() {
    shoot || return 1
    KEY_LAST=$(key_rows)
    [ "$KEY_LAST" = "$1" ]
}

# Counts the level steps (more than 1000 between neighbouring samples of the
# left channel) in the captured sound from byte OFFSET of the data on. The
# capture's header never gets its final length while the program runs, so
# the samples are read raw after the 44-byte header.
WAV="$E2E_WORK/sound.wav"
wav_bytes() { [ -f "$WAV" ] && stat -c %s "$WAV" || echo 44; }
level_steps() {
    tail -c +$(( $1 + 1 )) "$WAV" 2>/dev/null | od -An -v -td2 -w4 |
        awk 'NR > 1 && ($1 - p > 1000 || p - $1 > 1000) { n++ } { p = $1 } END { print n + 0 }'
}
steps_at_least() { [ "$(level_steps "$1")" -ge "$2" ]; }
# True when the last COUNT bytes of the capture hold no level step.
tail_is_flat() {
    local size; size=$(wav_bytes)
    [ "$size" -gt $(( 44 + $1 )) ] && [ "$(level_steps $(( size - $1 )))" -eq 0 ]
}

e2e_start_x
e2e_workdir
cp "$CART" demo.bin
e2e_launch demo.bin
e2e_wait_window
e2e_wait_until 20 bg_is "$BLUE" || fail "the demo's blue background never showed (probe shows $BG_LAST)"

# ---- The sprite follows the arrows ------------------------------------------
start=$(box_of "$ORANGE")
[ "$start" != none ] || fail "no face sprite on the screen"
read -r sx0 sy0 sx1 sy1 <<<"$start"
[ $((sx1 - sx0)) -eq 15 ] && [ $((sy1 - sy0)) -eq 15 ] || fail "the face is not 16 x 16 pixels: $start"

BOX_LAST=""
moved_right() {
    shoot || return 1
    BOX_LAST=$(box_of "$ORANGE")
    read -r x0 y0 _ <<<"$BOX_LAST"
    [ "$x0" -gt "$sx0" ] && [ "$y0" -eq "$sy0" ]
}
e2e_key_hold Right 0.1
e2e_wait_until 10 moved_right || fail "Right: the face stayed at '$start' (now '$BOX_LAST')"
pass "Right moves the face ($start -> $BOX_LAST)"

# ---- Touching the diamond turns the background red ---------------------------
# In short steps, so the face cannot pass through the diamond unseen.
hit=no
for _ in $(seq 1 60); do
    e2e_key_hold Right 0.1
    if bg_is "$RED"; then hit=yes; break; fi
done
[ $hit = yes ] || fail "the face never touched the diamond (background $BG_LAST, face at $(box_of "$ORANGE"))"
touching=$(box_of "$ORANGE")
pass "the collision shows: red background with the face at $touching"

# Apart again: back to blue.
apart=no
for _ in $(seq 1 60); do
    e2e_key_hold Left 0.1
    if bg_is "$BLUE"; then apart=yes; break; fi
done
[ $apart = yes ] || fail "the background stayed red after moving away (background $BG_LAST)"
pass "moving away turns the background blue again"

# And down: the face leaves the row it started on.
read -r _ ty0 _ <<<"$(box_of "$ORANGE")"
moved_down() {
    shoot || return 1
    BOX_LAST=$(box_of "$ORANGE")
    read -r _ y0 _ <<<"$BOX_LAST"
    [ "$y0" -gt "$ty0" ]
}
e2e_key_hold Down 0.1
e2e_wait_until 10 moved_down || fail "Down: the face did not move down (now '$BOX_LAST')"
pass "Down moves the face ($BOX_LAST)"

# ---- The key that is down shows after "KEY:" ----------------------------------
BLANK="00 00 00 00 00 00 00"
e2e_wait_until 10 key_shows "$BLANK" || fail "with no key down the key place shows '$KEY_LAST'"
# Glyphs 0 and 32 also check the two ways the character pointer wraps: 8g
# below half the line (a borrow into bit 8) and 8g past 255 (bit 8 set).
while read -r keysym rows what; do
    rows=${rows//_/ }
    e2e_key_down "$keysym"
    e2e_wait_until 10 key_shows "$rows"; ok=$?
    [ "$keysym" = 5 ] && [ $ok -eq 0 ] && cp "$SHOT" "$E2E_WORK/demo.png"
    e2e_key_up "$keysym"
    [ $ok -eq 0 ] || fail "key $what: shows '$KEY_LAST', expected '$rows'"
    e2e_wait_until 10 key_shows "$BLANK" || fail "key $what released: shows '$KEY_LAST'"
    pass "key $what shows its glyph"
done <<'KEYS'
5 fe_c0_c0_7c_06_c6_7c 5
0 7c_c6_c6_c6_c6_c6_7c 0
a 38_6c_c6_c6_fe_c6_c6 A
KEYS

# ---- Fire plays a tone while it is held ----------------------------------------
# The generator's silence is a constant level: no steps. The tone is a
# square wave of about 476 Hz, so a capture of it is full of steps.
e2e_wait_until 20 tail_is_flat 20000 || fail "sound before fire: the capture is not silent"
mark=$(wav_bytes)
[ "$(level_steps 44)" -lt 10 ] || fail "sound before fire: $(level_steps 44) level steps"
e2e_key_hold Shift_R 0.3
e2e_wait_until 20 steps_at_least "$mark" 100 || fail "fire: only $(level_steps "$mark") level steps after byte $mark"
pass "fire plays a tone ($(level_steps "$mark") level steps)"
e2e_wait_until 20 tail_is_flat 20000 || fail "the tone went on after fire was released"
pass "the tone stops when fire is released"

# ---- Esc ends the program -------------------------------------------------------
e2e_key_down Escape
e2e_wait_exit 20
e2e_key_up Escape
[ "$ZRC" = 0 ] || fail "Esc: exit status $ZRC"
pass "Esc ends the demo with status 0"
