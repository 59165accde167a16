#!/usr/bin/env bash
# Host keys reach the running cartridge program through the keyboard matrix
# and through both keyboard controllers; F5 restarts the program; Esc ends
# the process with status 0.
#
# roms/tests/input.asm shows what it reads as bit patterns in four sprites,
# read back here from screenshots of the window.
source "$(dirname "$0")/lib.sh"

CART="$ZORVIC_ROMS/tests/input.bin"
[ -f "$CART" ] || fail "missing $CART"

# Where the cartridge puts its sprites: sprite s at frame-buffer column
# 24 + 40 s, line 60, each shape pixel a 2 x 2 block. The window shows
# frame-buffer column c, line l at (c + 10, l - 24).
SPRITE_X0=34
SPRITE_DX=40
SPRITE_Y=36

# Prints the eight row bytes of sprite s (hex, space separated) from a
# screenshot: a lit pixel is a set bit, bit 0 leftmost.
sprite_rows() {
    local shot=$1 s=$2
    convert "$shot" -colorspace gray -depth 8 gray:- | od -An -v -tu1 -w320 |
        awk -v x0=$((SPRITE_X0 + SPRITE_DX * s)) -v y0=$SPRITE_Y '
        NR - 1 >= y0 && (NR - 1 - y0) % 2 == 0 && NR - 1 < y0 + 16 {
            b = 0
            for (n = 0; n < 8; n++) if ($(x0 + 2 * n + 1) > 128) b += 2 ^ n
            out = out (out == "" ? "" : " ") sprintf("%02x", b)
        }
        END { print out }'
}

LAST=""
_sprite_is() {
    e2e_shot "$E2E_WORK/input.png" || return 1
    LAST=$(sprite_rows "$E2E_WORK/input.png" "$1")
    [ "$LAST" = "$2" ]
}

# expect_sprite S "ROWS" WHAT: waits until sprite S shows ROWS.
expect_sprite() {
    e2e_wait_until 10 _sprite_is "$1" "$2" || fail "$3: sprite $1 shows '$LAST', expected '$2'"
}

# Rows of sprite 0 with nothing held: each row reads back its own number in
# bits 0-3 and all of bits 4-7 set.
IDLE_MATRIX="f0 f1 f2 f3 f4 f5 00 00"
ALL_FF="ff ff ff ff ff ff ff ff"
rows_of() { printf '%s %s %s %s %s %s %s %s' "$1" "$1" "$1" "$1" "$1" "$1" "$1" "$1"; }

e2e_start_x
e2e_workdir
cp "$CART" input.bin
e2e_launch input.bin -nosound
e2e_wait_window

expect_sprite 0 "$IDLE_MATRIX" "nothing held"
expect_sprite 1 "$ALL_FF" "controller 1, nothing held"
expect_sprite 2 "$ALL_FF" "controller 2, nothing held"
expect_sprite 3 "$(rows_of 01)" "first start"

# hold_and_expect KEY S "ROWS" WHAT: holds KEY until sprite S shows ROWS,
# releases it and waits for sprite S to show RELEASED (the 5th argument).
hold_and_expect() {
    e2e_key_down "$1"
    e2e_wait_until 10 _sprite_is "$2" "$3"
    local ok=$?
    e2e_key_up "$1"
    [ $ok -eq 0 ] || fail "$4: sprite $2 shows '$LAST', expected '$3'"
    expect_sprite "$2" "$5" "$4, released"
}

# The matrix: a key sets bit 4 clear and 7 - column in bits 5-7 of its row.
hold_and_expect 1 0 "c0 f1 f2 f3 f4 f5 00 00" "KEY_1 (row 0, column 1)" "$IDLE_MATRIX"
hold_and_expect Return 0 "f0 f1 f2 f3 f4 05 00 00" "KEY_ENTER (row 5, column 7)" "$IDLE_MATRIX"
hold_and_expect q 0 "f0 f1 f2 e3 f4 f5 00 00" "KEY_Q (row 3, column 0)" "$IDLE_MATRIX"

# Controller 1 from the right-hand keys (the default source 1).
hold_and_expect Up 1 "$(rows_of fe)" "KEY_UP on controller 1" "$ALL_FF"
hold_and_expect Shift_R 1 "$(rows_of ef)" "KEY_RSHIFT fires controller 1" "$ALL_FF"
# The left shift key is not a fire button. (The library also reports the
# right shift key as the left one, so Shift_R above cannot show this.) Up
# held with it proves that the frame read saw both keys.
e2e_key_down Shift_L
e2e_key_down Up
e2e_wait_until 10 _sprite_is 1 "$(rows_of fe)"; ok=$?
e2e_key_up Up
e2e_key_up Shift_L
[ $ok -eq 0 ] || fail "KEY_LSHIFT with KEY_UP: sprite 1 shows '$LAST', expected up alone"
expect_sprite 1 "$ALL_FF" "KEY_LSHIFT and KEY_UP released"
expect_sprite 2 "$ALL_FF" "controller 2 ignores the right-hand keys"

# Controller 2 from the left-hand keys (the default source 2). W is also
# matrix row 2 column 1, and both see it.
e2e_key_down w
e2e_wait_until 10 _sprite_is 2 "$(rows_of fe)"; ok=$?
e2e_shot "$E2E_WORK/input.png"
both=$(sprite_rows "$E2E_WORK/input.png" 0)
e2e_key_up w
[ $ok -eq 0 ] || fail "KEY_W on controller 2: sprite 2 shows '$LAST'"
[ "$both" = "f0 f1 c2 f3 f4 f5 00 00" ] || fail "KEY_W on the matrix: sprite 0 shows '$both'"
expect_sprite 2 "$ALL_FF" "KEY_W released"
expect_sprite 1 "$ALL_FF" "controller 1 ignores the left-hand keys"
pass "keys reach the matrix and both controllers"

# F5 resets the CPU on every frame it is held; the program starts again
# from the BIOS and counts its starts in internal RAM, which the reset keeps.
# The count is read from the frame that first shows KEY_1, pressed after F5
# was released: no reset can come after that.
expect_sprite 3 "$(rows_of 01)" "before F5"
e2e_key_hold F5 0.3
e2e_key_down 1
e2e_wait_until 10 _sprite_is 0 "c0 f1 f2 f3 f4 f5 00 00"; ok=$?
after=$(sprite_rows "$E2E_WORK/input.png" 3)
e2e_key_up 1
[ $ok -eq 0 ] || fail "KEY_1 after F5: sprite 0 shows '$LAST'"
starts=$((16#${after%% *}))
[ "$after" = "$(rows_of "$(printf %02x "$starts")")" ] || fail "F5: sprite 3 shows '$after'"
[ "$starts" -ge 2 ] || fail "F5 did not restart the program (sprite 3 shows '$after')"
expect_sprite 0 "$IDLE_MATRIX" "KEY_1 released after F5"
expect_sprite 3 "$(rows_of "$(printf %02x "$starts")")" "no restart once F5 is up"
pass "F5 restarted the program ($starts starts)"

e2e_key_down Escape
e2e_wait_exit 20
e2e_key_up Escape
[ "$ZRC" = 0 ] || fail "Esc: exit status $ZRC"
pass "Esc ends the program with status 0"
