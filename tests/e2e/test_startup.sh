#!/usr/bin/env bash
# Start-up of the real program: usage (exit status 0), the load failures and
# their texts (exit status 1).
source "$(dirname "$0")/lib.sh"

BANNER='                         Zorvic v0.66
A cartridge video game console emulator. Free software, with no warranty.

Zorvic starting...'

USAGE="$BANNER

Use: Zorvic [file] [options]
-debug	  Start the emulator in debug mode.
-s1=n     Stick 1 mode.
-s2=n     Stick 2 mode.
    0 = Disable
    1 = Right Keyboard Controls
    2 = Left Keyboard Controls
    3 = Joystick
-nolimit  Turn off speed limiter.
-nosound  Turn off sound emulation.
-scanlines   Turn on Scanline mode."

# runs the program to its end in the current folder; sets OUT and RC
run_to_end() {
    OUT=$(timeout 20 "$ZORVIC_BIN" "$@" </dev/null 2>"$E2E_WORK/err.txt")
    RC=$?
}

# expect_out TEXT NAME [STATUS]: the whole output and the exit status
# (default 1: every case here but the usage is a failure).
expect_out() {
    [ "$OUT" = "$1" ] || fail "$2: output differs:
--- got ---
$OUT
--- want ---
$1"
    [ "$RC" -eq "${3:-1}" ] || fail "$2: exit status $RC, want ${3:-1}"
}

mkdir -p "$E2E_WORK"
empty="$E2E_WORK/empty"
rm -rf "$empty"; mkdir -p "$empty"; cd "$empty" || fail "no folder"

# No arguments: banner and usage, no library, no file touched.
DISPLAY= run_to_end
expect_out "$USAGE" "no arguments" 0
[ -z "$(ls -A "$empty")" ] || fail "no arguments: files were created: $(ls -A "$empty")"
pass "usage"

# -h and --help give the same usage, whatever else is on the line, and
# --version the title line alone; none of them starts the library.
for args in "-h" "--help" "game.bin -h -debug"; do
    # shellcheck disable=SC2086
    DISPLAY= run_to_end $args
    expect_out "$USAGE" "$args" 0
done
DISPLAY= run_to_end --version
expect_out "                         Zorvic v0.66" "--version" 0
DISPLAY= run_to_end game.bin --version -debug
expect_out "                         Zorvic v0.66" "--version with other arguments" 0
[ -z "$(ls -A "$empty")" ] || fail "help and version: files were created: $(ls -A "$empty")"
pass "-h, --help and --version"

# A -scale value outside 1..6 is refused before anything starts, as a
# failure.
for value in 0 7 x "" 2x 10; do
    DISPLAY= run_to_end game.bin "-scale=$value"
    expect_out "$BANNER
-scale needs a whole number from 1 to 6, not \"$value\"" "-scale=$value"
done
pass "-scale values outside 1 to 6"

# No display: a clear message instead of a crash.
DISPLAY= run_to_end game.bin -nosound
expect_out "$BANNER
Could not start the graphics library: no display could be opened.
DISPLAY must name an X display." "no display"
pass "no display"

e2e_start_x
ALLEGRO_LINE=$(cd "$empty" && timeout 20 "$ZORVIC_BIN" missing.bin -nosound </dev/null 2>/dev/null | grep '^Using Allegro ')
[ -n "$ALLEGRO_LINE" ] || fail "no 'Using Allegro' line"

# Missing BIOS image in the working directory.
cd "$empty" && run_to_end game.bin -nosound
expect_out "$BANNER
$ALLEGRO_LINE
Error loading bios rom zorvicrom.bin" "missing BIOS"
pass "missing BIOS"

e2e_workdir
[ -f zorvicrom.bin ] || head -c 1024 /dev/zero > zorvicrom.bin

run_to_end missing.bin -nosound
expect_out "$BANNER
$ALLEGRO_LINE
Bios ROM loaded ok
Error loading missing.bin" "missing cartridge"
pass "missing cartridge"

run_to_end -nosound -debug
expect_out "$BANNER
$ALLEGRO_LINE
Bios ROM loaded ok
Error loading " "empty path"
pass "empty path"

for size in 2049 4095 4097 8191 8193 20000; do
    head -c "$size" /dev/zero > bad.bin
    run_to_end bad.bin -nosound
    expect_out "$BANNER
$ALLEGRO_LINE
Bios ROM loaded ok
Loading: bad.bin Size: unsupported ($size bytes; a cartridge image is at most 2048 bytes, or exactly 4096 or 8192)" "size $size"
done
pass "unsupported sizes"
