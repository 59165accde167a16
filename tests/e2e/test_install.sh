#!/usr/bin/env bash
# The installed program, as a user meets it after an install: the build
# installed into a staging folder (DESTDIR), the installed emulator started
# with -bios= from a folder that holds no zorvicrom.bin, the demo running in
# its window; -bios= naming a missing or a short file gives the messages a
# BIOS in the working directory gives, and the installed assembler builds a
# cartridge with the installed bios.inc.
source "$(dirname "$0")/lib.sh"

: "${ZORVIC_BUILD:=$(dirname "$ZORVIC_BIN")}"

BANNER='                         Zorvic v0.66
A cartridge video game console emulator. Free software, with no warranty.

Zorvic starting...'

mkdir -p "$E2E_WORK"
STAGE="$E2E_WORK/stage"
rm -rf "$STAGE"
DESTDIR="$STAGE" cmake --install "$ZORVIC_BUILD" --prefix /usr >"$E2E_WORK/install.log" 2>&1 ||
    fail "install failed: $(tail -n 20 "$E2E_WORK/install.log")"
BIN="$STAGE/usr/bin"
DATA="$STAGE/usr/share/zorvic"
for f in "$BIN/zorvic" "$BIN/zorvic-asm48" "$DATA/zorvicrom.bin" "$DATA/demo.bin" "$DATA/bios.inc" \
         "$STAGE/usr/share/man/man6/zorvic.6.gz" "$STAGE/usr/share/man/man1/zorvic-asm48.1.gz"; do
    [ -f "$f" ] || fail "the install made no ${f#"$STAGE"}"
done
[ -x "$BIN/zorvic" ] && [ -x "$BIN/zorvic-asm48" ] || fail "installed programs are not executable"
whatis_line=$(man -l "$STAGE/usr/share/man/man6/zorvic.6.gz" 2>/dev/null | grep -m1 '^ *zorvic - ')
[ -n "$whatis_line" ] || fail "the installed zorvic(6) does not read"
pass "install into a staging folder"

e2e_start_x
ZORVIC_BIN="$BIN/zorvic"    # e2e_launch starts the installed program

# A folder with no BIOS image in it, and nothing else.
EMPTY="$E2E_WORK/empty"
rm -rf "$EMPTY"; mkdir -p "$EMPTY"; cd "$EMPTY" || fail "no folder"

ALLEGRO_LINE=$(timeout 20 "$ZORVIC_BIN" missing.bin -nosound </dev/null 2>/dev/null | grep '^Using Allegro ')
[ -n "$ALLEGRO_LINE" ] || fail "no 'Using Allegro' line"

# run_to_end ARGS...: runs the installed program to its end; sets OUT and RC.
run_to_end() {
    OUT=$(timeout 30 "$ZORVIC_BIN" "$@" <"${STDIN:-/dev/null}" 2>"$E2E_WORK/err.txt")
    RC=$?
}
# expect_out TEXT NAME [STATUS]: the output after the banner, and the exit
# status (default 0; a BIOS that cannot be loaded ends with 1).
expect_out() {
    [ "$OUT" = "$BANNER
$1" ] || fail "$2: output differs:
--- got ---
$OUT
--- want ---
$BANNER
$1"
    [ "$RC" -eq "${3:-0}" ] || fail "$2: exit status $RC, want ${3:-0}"
}

# --- the demo on the installed BIOS, in a window ------------------------------
# The probe inside the demo's box shows its blue background once the
# cartridge runs: the named BIOS loaded, no zorvicrom.bin was needed.
e2e_launch "-bios=$DATA/zorvicrom.bin" "$DATA/demo.bin" -nosound
e2e_wait_window
e2e_wait_pixel 260 66 "0,0,255" 20 || fail "the demo did not start on the installed BIOS (probe shows $(e2e_pixel "$E2E_WORK/poll.png" 260 66))"
e2e_tap_until_exit Escape
[ "$ZRC" -eq 0 ] || fail "demo: exit status $ZRC"
OUT=$(cat "$E2E_WORK/out.txt"); RC=0
expect_out "$ALLEGRO_LINE
Bios ROM loaded ok
Loading: $DATA/demo.bin Size: 4K" "demo"
[ -z "$(ls -A "$EMPTY")" ] || fail "files appeared in the working folder: $(ls -A "$EMPTY")"
pass "the installed program runs the demo with -bios= from a folder without zorvicrom.bin"

# --- -bios= of a missing file ----------------------------------------------------
printf '\x84\x00' >"$E2E_WORK/game.bin"
while IFS='|' read -r name arg shown; do
    run_to_end "$arg" "$E2E_WORK/game.bin" -nosound
    expect_out "$ALLEGRO_LINE
Error loading bios rom $shown" "$name" 1
done <<EOF2
missing file|-bios=$E2E_WORK/no-such-bios.bin|$E2E_WORK/no-such-bios.bin
file in a missing folder|-bios=no/such/dir/bios.bin|no/such/dir/bios.bin
a folder as the BIOS|-bios=$EMPTY|$EMPTY
EOF2
pass "-bios= of a missing file: the BIOS load message with its name"

# --- -bios= of a short file, with a different BIOS in the working folder --------
# The named BIOS is CLR A (0x27) twice; the working folder's image is all
# JMP $400 bytes (0x84). The short BIOS must load, leave the rest of its 1 KB
# zero (NOP), and the working folder's image must play no part.
CASE="$E2E_WORK/case"
rm -rf "$CASE"; mkdir -p "$CASE"; cd "$CASE" || fail "no case folder"
head -c 1024 /dev/zero | tr '\0' '\204' >zorvicrom.bin
printf '\x27\x27' >short.bin
printf 'di 0\nq\n' >"$E2E_WORK/script.txt"
STDIN="$E2E_WORK/script.txt" run_to_end -bios=short.bin "$E2E_WORK/game.bin" -debug -nosound
disasm="0000: 27  CLR A
0001: 27  CLR A"
for a in $(seq 2 19); do disasm="$disasm
$(printf '%04x: 00  NOP' "$a")"; done
expect_out "$ALLEGRO_LINE
Bios ROM loaded ok
Loading: $E2E_WORK/game.bin Size: 2K
> $disasm

> " "short BIOS"
pass "-bios= of a short file loads it, rest zero, and ignores the working folder's image"

# --- the installed assembler with the installed bios.inc --------------------------
cd "$EMPTY" || fail "no folder"
cat >"$E2E_WORK/mycart.asm" <<'ASM'
        include "bios.inc"
        org cart_entry
        jmp main
        retr
        nop
        retr
        nop
main:   mov r0,#vdc_colors
        mov a,#1 << 3
        movx @r0,a
loop:   call bios_wait_vbl
        jmp loop
ASM
"$BIN/zorvic-asm48" -I "$DATA" --base 0x400 -o "$E2E_WORK/mycart.bin" "$E2E_WORK/mycart.asm" 2>"$E2E_WORK/err.txt" ||
    fail "the installed assembler failed: $(cat "$E2E_WORK/err.txt")"
e2e_launch "-bios=$DATA/zorvicrom.bin" "$E2E_WORK/mycart.bin" -nosound
e2e_wait_window
e2e_wait_pixel 100 100 "$(e2e_palette_rgb 1)" 20 || fail "the assembled cartridge did not set background colour 1"
e2e_tap_until_exit Escape
[ "$ZRC" -eq 0 ] || fail "assembled cartridge: exit status $ZRC"
pass "the installed assembler builds the manual's example, which runs"
