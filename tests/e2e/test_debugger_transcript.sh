#!/usr/bin/env bash
# The debugger as a script drives it: the real program started with -debug
# on a small cartridge, commands fed on standard input, and everything it
# prints on standard output and standard error compared byte for byte with
# the expected transcripts in tests/e2e/debugger/.
#
# The BIOS is written here too (JMP $400, then zeros), so the registers and
# clocks shown depend on nothing but these bytes:
#   0000: 84 00   JMP $400
#   0400: 23 3f   MOV A,#3f
#   0402: b8 20   MOV R0,#20
#   0404: a0      MOV @R0,A       internal RAM 20 = 3f
#   0405: 99 a7   ANL P1,#a7      bus writes reach the VDC and external RAM
#   0407: 90      MOVX @R0,A      VDC 20 = 3f, external RAM 20 = 3f
#   0408: 94 0c   CALL $40c       stack slot 8: 0a 04
#   040a: 84 0a   JMP $40a        loops here, 2 cycles a turn
#   040c: 17      INC A
#   040d: 83      RET
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

FIXTURES="$ZORVIC_SOURCE/tests/e2e/debugger"

e2e_start_x
e2e_workdir
{ printf '\x84\x00'; head -c 1022 /dev/zero; } >zorvicrom.bin
printf '\x23\x3f\xb8\x20\xa0\x99\xa7\x90\x94\x0c\x84\x0a\x17\x83' >cart.bin

# compare WHAT EXPECTED GOT: byte for byte; on a mismatch both files stay in
# the work folder and the first differing lines are shown.
compare() {
    if ! cmp -s "$2" "$3"; then
        echo "--- $1: expected $2, got $3 (first differences, cat -A) ---" >&2
        diff <(cat -A "$2") <(cat -A "$3") | head -n 20 >&2
        fail "$1 differs from the expected transcript"
    fi
}

# session NAME [ARGS...]: runs NAME.in through the debugger (with ARGS added
# to the command line) and checks NAME.out (what follows the start-up lines)
# and NAME.err (or an empty standard error).
session() {
    local name=$1
    shift
    E2E_STDIN="$FIXTURES/$name.in" e2e_launch cart.bin -debug -nosound -nolimit "$@"
    e2e_wait_exit 60
    [ "$ZRC" = 0 ] || fail "$name: exit status $ZRC, expected 0"
    grep -q '^Loading: cart.bin Size: 2K$' "$E2E_WORK/out.txt" || fail "$name: the cartridge was not loaded"
    sed '1,/^Loading: cart.bin Size: 2K$/d' "$E2E_WORK/out.txt" >"$E2E_WORK/$name.out"
    compare "$name: standard output" "$FIXTURES/$name.out" "$E2E_WORK/$name.out"
    local err="$FIXTURES/$name.err"
    [ -f "$err" ] || err=/dev/null
    compare "$name: standard error" "$err" "$E2E_WORK/err.txt"
    pass "$name transcript"
}

# Help, empty and unknown lines, stepping, go, di, the dumps (pvideo on
# standard error), key and controller overrides, run, runvb, runnvb, bad
# arguments, a line too long, and "q" with a line after it that never runs.
session session

# A key pressed with setkey survives "display" (which, with no terminal on
# standard input, shows the picture for a while and returns); the end of the
# input leaves like "q", after a line end, with status 0.
session eof

# With labels: label lines and target labels in di, s and go; breakpoints
# hit from run and go, a watchpoint on VDC register 20 (where the bus write
# also reaches the external RAM) hit by the cartridge's MOVX, listing and
# deleting, and bad arguments that change nothing.
session symbols "-sym=$FIXTURES/symbols.sym"
