#!/usr/bin/env bash
# Bad input to the real program: paths and files that cannot be a cartridge
# or a BIOS, BIOS images of odd sizes, option names with trailing characters
# and controller values that are not numbers. Every case gives its exact
# message, ends with its exit status (1 for a file that cannot be loaded, 0
# for a run) and leaves the folder it ran in (and the program's HOME) exactly
# as it found them.
source "$(dirname "$0")/lib.sh"

BANNER='                         Zorvic v0.65
A cartridge video game console emulator. Free software, with no warranty.

Zorvic starting...'

e2e_start_x
CASE="$E2E_WORK/case"

# A fresh, empty folder for one case; the caller puts its files in.
new_case() {
    cd "$E2E_WORK" || fail "no work folder"
    rm -rf "$CASE"
    mkdir -p "$CASE"
    cd "$CASE" || fail "no case folder"
}

# Names, types and sizes of everything in the case folder and in HOME (the
# sound capture file excepted: the audio device writes it by design).
snapshot() {
    find "$CASE" "$HOME" -path "$HOME/sound.wav" -prune -o -printf '%p %y %s\n' | sort
}

# check NAME STATUS WANT ARGS...: runs the program in the case folder with
# standard input from $STDIN (default: nothing), compares everything it
# printed with the banner followed by WANT, and its exit status with STATUS.
STDIN=/dev/null
check() {
    local name=$1 want_rc=$2 want=$3
    shift 3
    local before out rc
    before=$(snapshot)
    out=$(timeout 30 "$ZORVIC_BIN" "$@" <"$STDIN" 2>"$E2E_WORK/err.txt")
    rc=$?
    [ "$out" = "$BANNER
$want" ] || fail "$name: output differs:
--- got ---
$out
--- want ---
$BANNER
$want"
    [ "$rc" -eq "$want_rc" ] || fail "$name: exit status $rc, want $want_rc"
    [ "$(snapshot)" = "$before" ] || fail "$name: files changed:
$(diff <(echo "$before") <(snapshot))"
    pass "$name"
}

ALLEGRO_LINE=$(cd "$E2E_WORK" && timeout 20 "$ZORVIC_BIN" missing.bin -nosound </dev/null 2>/dev/null |
               grep '^Using Allegro ')
[ -n "$ALLEGRO_LINE" ] || fail "no 'Using Allegro' line"
LOADED="$ALLEGRO_LINE
Bios ROM loaded ok"

bios() { head -c 1024 /dev/zero >zorvicrom.bin; }

# --- paths that cannot be a cartridge -----------------------------------
LONG_PATH=$(printf 'a%.0s' $(seq 100000))
# name | how the folder is prepared | cartridge argument | message
while IFS='|' read -r name prepare arg want; do
    new_case
    bios
    eval "$prepare"
    check "$name" 1 "$LOADED
$want" "$arg" -nosound
done <<EOF
directory as the cartridge|mkdir game.bin|game.bin|Error loading game.bin
path through folders that do not exist|:|no/such/dir/game.bin|Error loading no/such/dir/game.bin
path of 100000 characters|:|$LONG_PATH|Error loading $LONG_PATH
FIFO as the cartridge (must not block)|mkfifo game.bin|game.bin|Error loading game.bin
character device as the cartridge|:|/dev/zero|Error loading /dev/zero
EOF

# Sparse files past 2 GB: the size must not wrap into one that looks
# loadable (4 GB + 2048 would read as 2048 in 32 bits).
for size in 2147483648 4294969344 4294971392; do
    new_case
    bios
    truncate -s "$size" big.bin || fail "cannot make a sparse file"
    check "cartridge of $size bytes" 1 "$LOADED
Loading: big.bin Size: unsupported ($size bytes; a cartridge image is at most 2048 bytes, or exactly 4096 or 8192)" \
        big.bin -nosound
done

# --- BIOS files that cannot be read ---------------------------------------
while IFS='|' read -r name prepare; do
    new_case
    printf '\x84\x00' >game.bin
    eval "$prepare"
    check "$name" 1 "$ALLEGRO_LINE
Error loading bios rom zorvicrom.bin" game.bin -nosound
done <<'EOF'
FIFO as the BIOS (must not block)|mkfifo zorvicrom.bin
directory as the BIOS|mkdir zorvicrom.bin
link to a character device as the BIOS|ln -s /dev/zero zorvicrom.bin
EOF

# --- BIOS images of odd sizes load and run ---------------------------------
# The BIOS is CLR A (0x27) throughout; the cartridge is JMP $400 (0x84 0x00)
# on zeros. A short BIOS leaves the rest of its 1 KB zero (NOP); bytes past
# the first 1 KB are ignored and must not reach the cartridge area.
nops_from() {  # disassembly lines of zero bytes from address $1 up to line 20
    local a=$1 n=$2
    while [ "$n" -lt 20 ]; do printf '%04x: 00  NOP\n' "$a"; a=$((a + 1)); n=$((n + 1)); done
}
printf 'di 3fe\ngo 3\nq\n' >"$E2E_WORK/bios-script.txt"
STDIN="$E2E_WORK/bios-script.txt"
for size in 0 1023 1024 2048; do
    new_case
    printf '\x84\x00' >game.bin
    head -c "$(( size < 1024 ? size : 1024 ))" /dev/zero | tr '\0' "\047" >zorvicrom.bin
    [ "$size" -gt 1024 ] && head -c $((size - 1024)) /dev/zero | tr '\0' "\043" >>zorvicrom.bin
    [ "$(stat -c %s zorvicrom.bin)" -eq "$size" ] || fail "BIOS of $size bytes not made"
    op() { [ "$1" -lt "$size" ] && echo "27  CLR A" || echo "00  NOP"; }
    want_di="03fe: $(op 1022)
03ff: $(op 1023)
0400: 84,00  JMP \$400
$(nops_from 0x402 3)"
    want_go="0000: $(op 0)
0001: $(op 1)
0002: $(op 2)"
    check "BIOS of $size bytes" 0 "$LOADED
Loading: game.bin Size: 2K
> $want_di

> $want_go
> " game.bin -debug -nosound
done
STDIN=/dev/null

# --- controller values that are not numbers --------------------------------
# The cartridge reads controller 1 into R0 and controller 2 into R1:
#   400 ANL P1,#fb  402 ANL P2,#f9   (bit 2 of P1 clear, P2 row 1: controller 1)
#   404 INS A,BUS   405 MOV R0,A
#   406 ORL P1,#04                   (bit 2 of P1 set: controller 2)
#   408 INS A,BUS   409 MOV R1,A     40a JMP $400
# With up (the right-hand controls) and D (right on the left-hand controls)
# held, a controller reads fe from source 1, fd from source 2 and ff from
# any other source (0 off, 3 a joystick that is not there), so R0 and R1 show
# which source each option left. Values that hold no number keep the source
# it had. Cases with a 3 keep controller 2 off source 2: start-up moves a
# left-hand controller to the right-hand keys when no joystick answers,
# which the last case shows: the X display has none.
printf 'setkey 84\nsetkey 4\nrun 40a\n' >"$E2E_WORK/stick-script.txt"
STDIN="$E2E_WORK/stick-script.txt"
# arguments | controller 1 | controller 2
while IFS='|' read -r args want1 want2; do
    new_case
    bios
    printf '\x99\xfb\x9a\xf9\x08\xa8\x89\x04\x08\xa9\x84\x00' >game.bin
    before=$(snapshot)
    # shellcheck disable=SC2086
    out=$(timeout 30 "$ZORVIC_BIN" game.bin -debug -nosound $args <"$STDIN" 2>"$E2E_WORK/err.txt")
    rc=$?
    [ "$rc" -eq 0 ] || fail "controller option '$args': exit status $rc"
    echo "$out" | grep -q 'Run to 40a$' || fail "controller option '$args': no run:
$out"
    got=$(echo "$out" | sed -n 's/^R\([01]\): \([0-9a-f]*\) .*/\1=\2/p' | tr '\n' ' ')
    [ "$got" = "0=$want1 1=$want2 " ] || fail "controller option '$args': controllers read $got, want 0=$want1 1=$want2
$out"
    [ "$(snapshot)" = "$before" ] || fail "controller option '$args': files changed"
    pass "controller option '$args'"
done <<'EOF'
|fe|fd
-s1=2 -s2=1|fd|fe
-s1=x|fe|fd
-s1=|fe|fd
-s1==|fe|fd
-s1|fe|fd
-s1=x2|fe|fd
-s1=0x2|ff|fd
-s1=-2|ff|fd
-s1=2x|fd|fd
-s1==2==4|fd|fd
-s1=+2|fd|fd
-s1=258|fd|fd
-s1=4294967298|fd|fd
-s1=99999999999999999999|ff|fd
-s1=2 -s1=x|fd|fd
-s2=1 -s2=junk|fe|fe
-s2=three|fe|fd
-nosound=1 -s2|fe|fe
-s1=3 -s2=0|ff|ff
-s1=3x -s2=1|ff|fe
-s1=3|ff|fe
EOF
STDIN=/dev/null

# --- option names with trailing characters ---------------------------------
# None of these is an option: the program runs the cartridge in the 320x200
# window with sound, not the debugger, and no controller asks for a joystick.
new_case
bios
printf '\x84\x00' >game.bin
before=$(snapshot)
e2e_launch game.bin -debugger -scanlinesx -nosound2 -nolimit_ -s1x=3 -s2x=3 -debug-
e2e_wait_window
geometry=$(xdotool getwindowgeometry "$WID" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "320x200" ] || fail "trailing characters: window is $geometry, not 320x200"
e2e_tap_until_exit Escape
[ "$ZRC" -eq 0 ] || fail "trailing characters: exit status $ZRC"
out=$(cat "$E2E_WORK/out.txt")
want="$BANNER
Initializing sound system...
  Sound system initialized ok
  Sound driver ALSA detected
$LOADED
Loading: game.bin Size: 2K"
[ "$out" = "$want" ] || fail "trailing characters: output differs:
--- got ---
$out
--- want ---
$want"
[ "$(snapshot)" = "$before" ] || fail "trailing characters: files changed"
pass "option names with trailing characters are ignored"

# --- symbol files ---------------------------------------------------------
# A bad line or a missing file stops the program before the library starts,
# naming the file and the line, with status 1; the cartridge is never loaded.
new_case
bios
printf '\x84\x00' >game.bin
printf '0400 start\nloop\n' >noaddr.sym
printf '; fine\n0400 start\n040c\n' >noname.sym
check "a symbol line without an address" 1 \
    "Bad symbol file noaddr.sym, line 2: 'loop' has no address before it" game.bin -sym=noaddr.sym
check "a symbol line without a name" 1 \
    "Bad symbol file noname.sym, line 3: address 040c has no name after it" game.bin -debug -sym=noname.sym
check "a missing symbol file" 1 "Could not read the symbol file none.sym: No such file or directory" game.bin -SYM=none.sym
check "-sym without a file" 1 "-sym needs a file name: -sym=FILE" game.bin -sym
