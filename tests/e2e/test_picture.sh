#!/usr/bin/env bash
# The picture in a real window: the picture cartridge (roms/tests/picture.asm)
# draws background, grid segments and bars, two characters, a quad and two
# sprites. This test draws the same picture on its own from the register
# values, the way the VDC lays them out, and compares the window with it
# pixel for pixel: in the normal 320 x 200 presentation and in the 640 x 480
# scanline presentation. The first run ends with the quit key, the second
# with the window's close button; both must end with status 0. After each
# window, a headless run with no display at all must write a PNG equal to
# the window's screenshot pixel for pixel, and so must the -png the windowed
# run writes when it ends.
source "$(dirname "$0")/lib.sh"

CART="$ZORVIC_ROMS/tests/picture.bin"
[ -f "$CART" ] || fail "no picture cartridge at $CART"
[ -f "$ZORVIC_ROMS/zorvicrom.bin" ] || fail "no BIOS image in $ZORVIC_ROMS"

# Palette index -> "r,g,b" as the window shows it: the console colour keeps
# the top 6 bits of each component, and the library widens a 6-bit value c
# back to 8 bits as (c << 2) | (c >> 4) (48 shows as 195, 20 as 81).
COLOURS=(000000 0000FF 008000 FF9B60 CC0000 A980FF 82FDDB FFFFFF
         808080 50AEFF 00FF00 82FBDB EC0260 A980FF FF9B60 FFFFFF
         717171 FF8080 00C000 FF9B60 50AEFF A980FF 82FBDB FFFFFF)
shown_rgb() {
    local v=${COLOURS[$1]} out="" c
    for c in "${v:0:2}" "${v:2:2}" "${v:4:2}"; do
        c=$(( 16#$c >> 2 ))
        out="$out,$(( (c << 2) | (c >> 4) ))"
    done
    echo "${out#,}"
}
PALETTE=""
for i in $(seq 0 23); do PALETTE="$PALETTE $(shown_rgb "$i" | tr ',' ' ')"; done

# Writes the expected window as a plain PPM.
# expected_picture MODE OUT.ppm   (MODE: normal or scanlines)
expected_picture() {
    awk -v mode="$1" -v palette="$PALETTE" '
    function hex(s,   i, v, c) {
        v = 0; s = tolower(s)
        for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); v = v * 16 + c - 1 }
        return v
    }
    function rect(line, x, h, w, c,   dy, dx) {
        for (dy = 0; dy < h; dy++) for (dx = 0; dx < w; dx++) fb[(line + dy) * 320 + x + dx] = c
    }
    function bit(v, n) { return int(v / 2 ^ n) % 2 }
    # A character: rows of 8 pixels, bit 7 leftmost, each pixel 2 x 2.
    function glyph(top, x, rows, c,   n, r, i, b, k) {
        n = split(rows, r, " ")
        for (i = 1; i <= n; i++) { b = hex(r[i]); for (k = 0; k < 8; k++) if (bit(b, 7 - k)) rect(top + 2 * (i - 1), x + 2 * k, 2, 2, c) }
    }
    # A sprite: rows of 8 pixels, bit 0 leftmost, each pixel size x size.
    function sprite(top, x, rows, size, c,   n, r, i, b, k) {
        n = split(rows, r, " ")
        for (i = 1; i <= n; i++) { b = hex(r[i]); for (k = 0; k < 8; k++) if (bit(b, k)) rect(top + size * (i - 1), x + size * k, size, size, c) }
    }
    BEGIN {
        split(palette, p, " ")
        for (i = 0; i < 24; i++) rgb[i] = p[3 * i + 1] " " p[3 * i + 2] " " p[3 * i + 3]
        rect(0, 0, 250, 320, 1)                     # background colour 1
        g = 10                                      # grid colour 2, bright
        rect(24, 0, 3, 36, g); rect(96, 0, 3, 36, g)        # column 0, rows 0 and 3
        rect(144, 128, 3, 36, g)                    # column 4, row 5
        rect(216, 0, 3, 292, g)                     # the ninth row
        rect(48, 0, 26, 4, g); rect(72, 160, 26, 4, g); rect(192, 288, 26, 4, g)  # bars
        glyph(120, 104, "18 3C 7E FF FF 18 18", 18) # tree, colour 2
        glyph(120, 124, "FE 06 0C 18 30 60 C0", 23) # digit 7, colour 7
        glyph(180, 44, "18 7E 58 7E 58 7E 18", 19)  # quad: $ ? + =
        glyph(180, 76, "3C 66 0C 18 18 00 18", 20)
        glyph(180, 108, "00 18 18 7E 18 18 00", 21)
        glyph(180, 140, "00 00 7E 00 7E 00 00", 22)
        sprite(60, 184, "01 03 07 0F 1F 3F 7F FF", 2, 17)
        sprite(150, 224, "0F 0F 0F 0F F0 F0 F0 F0", 4, 20)

        black = "0 0 0"                             # window parts no frame writes
        if (mode == "normal") {
            # Lines 24-223, columns 0-309 at window column 10.
            W = 320; H = 200
            print "P3"; print W, H; print 255
            for (y = 0; y < H; y++) for (x = 0; x < W; x++)
                print (x < 10 ? black : rgb[fb[(y + 24) * 320 + x - 10]])
        } else {
            # Line L on window line 2L - 10, its columns 0-309 stretched to 640;
            # the library takes source column floor(x * 310 / 640).
            W = 640; H = 480
            print "P3"; print W, H; print 255
            for (y = 0; y < H; y++) for (x = 0; x < W; x++)
                print (y % 2 ? black : rgb[fb[(y / 2 + 5) * 320 + int(x * 310 / 640)]])
        }
    }' >"$2"
}

# headless_matches SHOT.png WHAT [OPTIONS...]: the headless PNG of the same
# cartridge, written with DISPLAY unset, equals the window's screenshot.
headless_matches() {
    local shot=$1 what=$2 png="$E2E_WORK/headless-$2.png"
    shift 2
    rm -f "$png"
    (unset DISPLAY; timeout 60 "$ZORVIC_BIN" "$CART" -nosound -headless -frames=60 -png="$png" "$@" \
        >"$E2E_WORK/headless.txt" 2>&1) || fail "$what: the headless run failed: $(tail -3 "$E2E_WORK/headless.txt")"
    compare_window "$png" "$E2E_WORK/$what-expected.ppm" "headless-$what"
    local differ
    differ=$(compare -metric AE "$shot" "$png" "$E2E_WORK/diff-headless-$what.png" 2>&1)
    [ "$differ" = "0" ] || fail "$what: the headless PNG differs from the window in $differ pixels"
}

# compare_window SHOT.png EXPECTED.ppm WHAT
compare_window() {
    local size want
    size=$(identify -format '%wx%h' "$1")
    want=$(head -2 "$2" | tail -1 | tr ' ' 'x')
    [ "$size" = "$want" ] || fail "$3: the window is $size, expected $want"
    local differ
    differ=$(compare -metric AE "$1" "$2" "$E2E_WORK/diff-$3.png" 2>&1)
    [ "$differ" = "0" ] || fail "$3: $differ pixels differ from the expected picture (see $E2E_WORK/diff-$3.png)"
}

e2e_start_x
CLOSER="$E2E_WORK/close_window"
g++ -o "$CLOSER" "$ZORVIC_SOURCE/tests/e2e/close_window.cpp" -lX11 || fail "could not build the close helper"

BLUE=$(shown_rgb 1)

# Normal presentation; frame-buffer line 30, column 100 (background) is
# window pixel (110, 6).
e2e_workdir
e2e_launch "$CART" -nosound -png="$E2E_WORK/window-normal.png"
e2e_wait_window
e2e_wait_pixel 110 6 "$BLUE" 20 || fail "normal: the picture was not drawn"
e2e_shot "$E2E_WORK/normal.png"
expected_picture normal "$E2E_WORK/normal-expected.ppm"
compare_window "$E2E_WORK/normal.png" "$E2E_WORK/normal-expected.ppm" normal
pass "normal presentation matches pixel for pixel"
headless_matches "$E2E_WORK/normal.png" normal
pass "headless PNG equals the normal window pixel for pixel"

e2e_key_hold Escape 0.3
e2e_wait_exit 20
[ "$ZRC" -eq 0 ] || fail "normal: exit status $ZRC after the quit key"
pass "quit key ends the program with status 0"
differ=$(compare -metric AE "$E2E_WORK/normal.png" "$E2E_WORK/window-normal.png" null: 2>&1)
[ "$differ" = "0" ] || fail "normal: the -png of the windowed run differs from the window in $differ pixels"
pass "a windowed run's -png equals the window"

# -frames in a window: the run ends by itself with status 0, and its -png is
# the same picture.
e2e_workdir
e2e_launch "$CART" -nosound -frames=30 -png="$E2E_WORK/window-frames.png"
e2e_wait_exit 30
[ "$ZRC" -eq 0 ] || fail "-frames in a window: exit status $ZRC"
differ=$(compare -metric AE "$E2E_WORK/normal.png" "$E2E_WORK/window-frames.png" null: 2>&1)
[ "$differ" = "0" ] || fail "-frames in a window: the -png differs from the window in $differ pixels"
pass "-frames=30 in a window ends with status 0; its -png equals the window"

# F4 from a timeline hands over to the debugger, which runs on through
# frame starts with the window closed; its q still writes the last frame
# the window showed.
printf '30 press F4\n' >f4.txt
printf 'go 15000\nq\n' >debugger.txt
E2E_STDIN=debugger.txt e2e_launch "$CART" -nosound -input=f4.txt -png="$E2E_WORK/window-debugger.png"
e2e_wait_exit 30
[ "$ZRC" -eq 0 ] || fail "F4, debugger, q: exit status $ZRC"
differ=$(compare -metric AE "$E2E_WORK/normal.png" "$E2E_WORK/window-debugger.png" null: 2>&1)
[ "$differ" = "0" ] || fail "F4, debugger, q: the -png differs from the window in $differ pixels"
pass "F4 from the timeline, frames run in the debugger, q: status 0, -png is the window's last frame"

# Scanline presentation; line 30, column 145 is window pixel (300, 50).
e2e_workdir
e2e_launch "$CART" -nosound -scanlines
e2e_wait_window
e2e_wait_pixel 300 50 "$BLUE" 20 || fail "scanlines: the picture was not drawn"
e2e_shot "$E2E_WORK/scanlines.png"
expected_picture scanlines "$E2E_WORK/scanlines-expected.ppm"
compare_window "$E2E_WORK/scanlines.png" "$E2E_WORK/scanlines-expected.ppm" scanlines
pass "scanline presentation matches pixel for pixel"
headless_matches "$E2E_WORK/scanlines.png" scanlines -scanlines
pass "headless PNG equals the scanline window pixel for pixel"

"$CLOSER" "$WID" || fail "could not send the close request"
e2e_wait_exit 20
[ "$ZRC" -eq 0 ] || fail "scanlines: exit status $ZRC after the close button"
grep -q "Could not" "$E2E_WORK/out.txt" && fail "scanlines: unexpected message"
grep -qE "runtime error|AddressSanitizer" "$E2E_WORK/err.txt" && fail "scanlines: the sanitizer reported a fault"
pass "close button ends the program with status 0"
