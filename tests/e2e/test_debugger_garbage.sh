#!/usr/bin/env bash
# The debugger of the real program fed garbage on its standard input: lines
# far past its 79-character buffer, NUL bytes and other binary bytes, numbers
# out of range and missing for every command that takes one, and input that
# ends in the middle of a line. Each case compares everything printed after
# start-up byte for byte; the sanitizer build runs the same cases for
# overruns.
source "$(dirname "$0")/lib.sh"

e2e_start_x
e2e_workdir
# A BIOS of zeros (NOPs up to the cartridge) and a cartridge that jumps to
# itself: JMP $400.
head -c 1024 /dev/zero >zorvicrom.bin
printf '\x84\x00' >game.bin

# What the program prints before the debugger's first prompt, written out
# here (not taken from a run of it), so that a change to any of these lines
# fails every case.
START='                         Zorvic v0.65
A cartridge video game console emulator. Free software, with no warranty.

Zorvic starting...
Using Allegro Allegro 4.4.3, Unix
Bios ROM loaded ok
Loading: game.bin Size: 2K'

# case NAME: the input is in $E2E_WORK/in.bin, the wanted output after the
# start-up lines in $E2E_WORK/want.txt.
case_run() {
    local name=$1
    printf '%s\n' "$START" >"$E2E_WORK/full-want.txt"
    cat "$E2E_WORK/want.txt" >>"$E2E_WORK/full-want.txt"
    timeout 30 "$ZORVIC_BIN" game.bin -debug -nosound <"$E2E_WORK/in.bin" >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt"
    local rc=$?
    [ "$rc" -eq 0 ] || fail "$name: exit status $rc"
    cmp -s "$E2E_WORK/out.txt" "$E2E_WORK/full-want.txt" || fail "$name: output differs:
$(diff <(cat -A "$E2E_WORK/full-want.txt") <(cat -A "$E2E_WORK/out.txt") | head -n 40)"
    pass "$name"
}

# Cases written as printf formats: NAME | INPUT | WANTED OUTPUT. Every read
# shows the prompt "> "; the end of input prints a line end and leaves.
TOO_LONG='Line too long (at most 79 characters)\n'
while IFS='|' read -r name input want; do
    # shellcheck disable=SC2059
    printf "$input" >"$E2E_WORK/in.bin"
    # shellcheck disable=SC2059
    printf "$want" >"$E2E_WORK/want.txt"
    case_run "$name"
done <<EOF
NUL ends the line: the rest is not read|stick 3\0stick 4\nstick 5\n|> Stick set to 3\n> Stick set to 5\n> \n
line that starts with NUL is empty|\0stick 4\n|> > \n
only a NUL, no line end|\0|> > \n
binary bytes match no command|\xff\xfe\x80 \x01\x7f\x1b[A\nstick 1\n|> > Stick set to 1\n> \n
tab and carriage return are not separators|reg\t\nq\r\nstick\t1\n|> > > > \n
carriage return after a number ends the number|stick 9\r\n|> Stick set to 9\n> \n
input ends in the middle of a line|stick 2|> Stick set to 2\n> \n
input ends after a partial word|sta|> > \n
setkey below the array|setkey -1\n|> setkey needs a key number from 0 to 126\n> \n
setkey past the array|setkey 127\nsetkey 2147483648\nsetkey 99999999999\n|> setkey needs a key number from 0 to 126\n> setkey needs a key number from 0 to 126\n> setkey needs a key number from 0 to 126\n> \n
setkey at the array's last entry|setkey 126\n|> Key 126 set to pressed\n> \n
setkey with no number|setkey\nsetkey x\nsetkey 0x10\n|> setkey needs a key number (decimal)\n> setkey needs a key number (decimal)\n> Key 0 set to pressed\n> \n
stick prints the whole value it read|stick 100\nstick ffffffff\nstick 1ffffffff\nstick -ff\n|> Stick set to 256\n> Stick set to -1\n> Stick set to -1\n> Stick set to -255\n> \n
stick with no number|stick\nstick g\n|> stick needs a controller value (hex)\n> stick needs a controller value (hex)\n> \n
go with counts that run nothing|go -5\ngo 0\ngo 2147483648\n|> > > > \n
go count wraps at 32 bits|go 4294967299\n|> 0000: 00  NOP\n0001: 00  NOP\n0002: 00  NOP\n> \n
go with no number|go\ngo ten\n|> go needs an instruction count (decimal)\n> go needs an instruction count (decimal)\n> \n
run to an address past 16 bits|run 10400\n|> Run to 400\n0400: 84,00  JMP \$400\nPC: 0400  A: 00 PSW: 08 P1: ff  P2: ff  clk: 1024  reg:0  count:0  f:0\nR0: 00   R0': 00\nR1: 00   R1': 00\nR2: 00   R2': 00\nR3: 00   R3': 00\nR4: 00   R4': 00\nR5: 00   R5': 00\nR6: 00   R6': 00\nR7: 00   R7': 00\n> \n
run with no number|run\nrun xyz\n|> run needs an address (hex)\n> run needs an address (hex)\n> \n
wvdc with a missing or bad argument|wvdc\nwvdc a0\nwvdc a0 zz\nwvdc zz 1\n|> wvdc needs a VDC address and a data byte (hex)\n> wvdc needs a VDC address and a data byte (hex)\n> wvdc needs a VDC address and a data byte (hex)\n> wvdc needs a VDC address and a data byte (hex)\n> \n
di and md with no number|di\ndi -\nmd\nmd q\n|> di needs an address (hex)\n> di needs an address (hex)\n> md needs an address (hex)\n> md needs an address (hex)\n> \n
md with an address past 16 bits|md fffffffff\n|> \n> \n
EOF

# wvdc past the register file: both arguments keep their low 8 bits, so the
# writes land on 0xa0 and 0xff and nothing outside the 256 registers.
printf 'wvdc 1a0 108\nwvdc ffffffff -1\nwvdc -60 7fffffff\nvideo\n' >"$E2E_WORK/in.bin"
{
    printf '> > > > '
    for row in $(seq 0 15); do
        [ "$row" -gt 0 ] && printf '\n'
        printf '%02x:' $((row * 16))
        for c in $(seq 0 15); do
            v=00
            [ $((row * 16 + c)) -eq $((0xa0)) ] && v=ff
            [ $((row * 16 + c)) -eq $((0xff)) ] && v=ff
            [ "$c" -gt 0 ] && printf ','
            printf '%s' "$v"
        done
    done
    printf '\n> \n'
} >"$E2E_WORK/want.txt"
# 0x1a0/0x108 writes 08 to a0, then -0x60 (0xffffffa0) with 0x7fffffff writes ff over it.
case_run "wvdc keeps the low 8 bits of address and data"

# di from the last address wraps to 0 after it.
printf 'di ffffffff\n' >"$E2E_WORK/in.bin"
{
    printf '> ffff: 00  NOP\n'
    for a in $(seq 0 18); do printf '%04x: 00  NOP\n' "$a"; done
    printf '\n> \n'
} >"$E2E_WORK/want.txt"
case_run "di from ffffffff shows ffff and wraps to 0000"

# Long lines. A line of exactly 79 characters runs; one of 80 or of 10,000
# is refused whole, and no piece of it runs as a command of its own.
pad() { head -c "$1" /dev/zero | tr '\0' ' '; }
{ printf 'stick 7'; pad 72; printf '\n'; } >"$E2E_WORK/in.bin"
printf '> Stick set to 7\n> \n' >"$E2E_WORK/want.txt"
case_run "line of 79 characters runs"

{ printf 'stick 7'; pad 73; printf '\n'; } >"$E2E_WORK/in.bin"
printf "> $TOO_LONG> \n" >"$E2E_WORK/want.txt"
case_run "line of 80 characters is refused"

{ printf 'stick 5 '; head -c 9992 /dev/zero | tr '\0' x; printf '\nstick 6\n'; } >"$E2E_WORK/in.bin"
printf "> $TOO_LONG> Stick set to 6\n> \n" >"$E2E_WORK/want.txt"
case_run "line of 10000 characters is refused, the next one runs"

# 10,000 characters of commands, each piece a command that would print if
# a tail of the line were taken as a line of its own.
{ for i in $(seq 1000); do printf 'stick 1   '; done; printf '\n'; } >"$E2E_WORK/in.bin"
[ "$(stat -c %s "$E2E_WORK/in.bin")" -eq 10001 ] || fail "long line not made"
printf "> $TOO_LONG> \n" >"$E2E_WORK/want.txt"
case_run "no piece of a 10000-character line of commands runs"

{ head -c 10000 /dev/urandom | tr -d '\n'; } >"$E2E_WORK/in.bin"
printf "> $TOO_LONG> \n" >"$E2E_WORK/want.txt"
case_run "10000 random bytes with no line end"

{ printf 'q'; head -c 5000 /dev/zero; printf '\nstick 8\n'; } >"$E2E_WORK/in.bin"
printf "> $TOO_LONG> Stick set to 8\n> \n" >"$E2E_WORK/want.txt"
case_run "a word followed by 5000 NUL bytes is a long line"

# The override takes the low 8 bits of the value: 1fe forces fe on both
# controllers, 100 is 0 and turns the override off (nothing held: ff). The
# cartridge reads controller 1 into R0 and controller 2 into R1 and ends its
# loop at 40a (see test_bad_input.sh).
printf '\x99\xfb\x9a\xf9\x08\xa8\x89\x04\x08\xa9\x84\x00' >sticks.bin
for value_want in 1fe:fe 100:ff -2:fe; do
    printf 'stick %s\nrun 40a\n' "${value_want%:*}" >"$E2E_WORK/in.bin"
    want=${value_want#*:}
    out=$(timeout 30 "$ZORVIC_BIN" sticks.bin -debug -nosound <"$E2E_WORK/in.bin" 2>"$E2E_WORK/err.txt") ||
        fail "stick ${value_want%:*}: exit status $?"
    got=$(echo "$out" | sed -n 's/^R\([01]\): \([0-9a-f]*\) .*/\1=\2/p' | tr '\n' ' ')
    [ "$got" = "0=$want 1=$want " ] || fail "stick ${value_want%:*}: controllers read $got, want $want
$out"
done
pass "stick keeps the low 8 bits of its value"

# Nothing was written in the folder the program ran in.
[ "$(ls -A)" = "$(printf 'game.bin\nsticks.bin\nzorvicrom.bin')" ] || fail "files appeared: $(ls -A)"
pass "nothing written"
