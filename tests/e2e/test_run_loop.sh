#!/usr/bin/env bash
# The run loop of the real program: the F4 hot key and a runaway program
# counter both hand the stopped machine to the debugger, whose "q" ends the
# process with status 0; Esc ends it with no debugger.
source "$(dirname "$0")/lib.sh"

CART="$ZORVIC_ROMS/tests/hello.bin"
[ -f "$CART" ] || fail "missing $CART"
BLUE=$(e2e_palette_rgb 1)

e2e_start_x

# Starts the program with its standard input on a FIFO held open here, so
# the debugger waits for the commands this script sends.
launch_with_console() {
    e2e_workdir
    rm -f "$E2E_WORK/console"
    mkfifo "$E2E_WORK/console"
    exec 3<>"$E2E_WORK/console"
    E2E_STDIN="$E2E_WORK/console" e2e_launch "$@"
}

quit_debugger() {
    echo q >&3
    e2e_wait_exit
    exec 3>&-
    [ "$ZRC" -eq 0 ] || fail "$1: exit status $ZRC"
}

# F4 while the cartridge runs: the loop stops and the debugger prompts.
launch_with_console "$CART"
e2e_wait_window
e2e_wait_pixel 300 190 "$BLUE" || fail "hello: the background never appeared"
grep -q '> ' "$E2E_WORK/out.txt" && fail "F4: a prompt before the hot key"
e2e_key_down F4
e2e_wait_text "$E2E_WORK/out.txt" '> ' || fail "F4: no debugger prompt"
e2e_key_up F4
quit_debugger "F4"
pass "F4 hands over to the debugger, q exits 0"

# A cartridge that jumps past 0xC00: SEL MB1; JMP 0x401 (lands at 0xC01).
# The guard reports the jump's address, the loop ends after one more
# instruction, and the debugger takes over.
printf '\xf5\x84\x01' > "$E2E_WORK/runaway.bin"
launch_with_console "$E2E_WORK/runaway.bin" -nosound
e2e_wait_text "$E2E_WORK/out.txt" '^401 $' || fail "runaway: no report of address 401"
e2e_wait_text "$E2E_WORK/out.txt" '> ' || fail "runaway: no debugger prompt"
quit_debugger "runaway"
pass "runaway hands over to the debugger, q exits 0"

# Esc: the loop ends and the process exits with no debugger.
e2e_workdir
e2e_launch "$CART" -nosound
e2e_wait_window
e2e_wait_pixel 300 190 "$BLUE" || fail "Esc: the background never appeared"
e2e_key_down Escape
e2e_wait_exit
e2e_key_up Escape
[ "$ZRC" -eq 0 ] || fail "Esc: exit status $ZRC"
grep -q '> ' "$E2E_WORK/out.txt" && fail "Esc: the debugger was entered"
pass "Esc exits 0 without the debugger"
