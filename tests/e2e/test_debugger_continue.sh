#!/usr/bin/env bash
# "c" in the debugger: the machine runs again in the real window, and a
# watchpoint, a breakpoint or F4 bring it back to the prompt with one line;
# Esc then ends the program as it does on the command line.
#
# The cartridge paints the background white and then loops:
#   0000: 84 00   JMP $400        the BIOS
#   0400: 23 38   MOV A,#38       start
#   0402: b8 a3   MOV R0,#a3
#   0404: 99 a7   ANL P1,#a7      the VDC on the bus
#   0406: 90      MOVX @R0,A      colour register a3 = 38: white background
#   0407: 84 07   JMP $407        loop
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

e2e_start_x
e2e_workdir
{ printf '\x84\x00'; head -c 1022 /dev/zero; } >zorvicrom.bin
printf '\x23\x38\xb8\xa3\x99\xa7\x90\x84\x07' >cart.bin
printf '0400 start\n0407 loop\n00a3 colours\n' >cart.sym

OUT="$E2E_WORK/out.txt"
FIFO="$E2E_WORK/stdin.fifo"
rm -f "$FIFO"
mkfifo "$FIFO"
exec 3<>"$FIFO"  # held open, so the program's input never ends early

prompts() { grep -o '> ' "$OUT" | wc -l; }
prompts_reach() { [ "$(prompts)" -ge "$1" ]; }
# send N LINE: sends a command and waits for the Nth prompt, the one after it.
send() { echo "$2" >&3; e2e_wait_until 30 prompts_reach "$1" || fail "no prompt after '$2'"; }
window_gone() { ! _e2e_find_window; }
# What the last command printed: the text between the last two prompts
# (the output ends with a prompt, after which awk sees no record).
last_output() { awk 'BEGIN{RS="> "} {last=$0} END{printf "%s", last}' "$OUT"; }
expect_last() { [ "$(last_output)" = "$1" ] || fail "after $2: got '$(last_output)', expected '$1'"; }

WHITE=$(e2e_palette_rgb 7)

# --- 1. from a -debug start ------------------------------------------------
E2E_STDIN="$FIFO" e2e_launch cart.bin -debug -nosound -sym=cart.sym
e2e_wait_until 20 prompts_reach 1 || fail "no first prompt"
window_gone || fail "a -debug start opened a window before any c"

send 2 "w colours"
send 3 "c"
expect_last "Watchpoint: 38 written to a3 (colours) by 0406, now at 0407 (loop)" "c with a watchpoint"
e2e_wait_until 20 window_gone || fail "the window stayed after the watchpoint"
pass "c runs to a watchpoint on a VDC register and comes back with one line"

send 4 "wd all"
send 5 "b loop"
# At 0407 after 10 cycles (JMP, MOV, MOV, ANL, MOVX): c runs the JMP there
# once and stops before it runs again, 2 cycles later.
send 6 "reg"
grep -qE '^(> )?PC: 0407 .* clk: 10 ' "$OUT" || fail "the watchpoint did not stop right after the write"
send 7 "c"
expect_last "Breakpoint at 0407 (loop)" "c with a breakpoint"
send 8 "reg"
grep -qE '^(> )?PC: 0407 .* clk: 12 ' "$OUT" || fail "c did not leave the breakpoint it stood on, or ran past it"
pass "c leaves the breakpoint it stands on and stops at it again, before it runs"

send 9 "bd all"
echo c >&3
e2e_wait_window
# Real time in the window: the picture the cartridge drew is presented.
e2e_wait_pixel 250 150 "$WHITE" 20 || { e2e_shot "$E2E_WORK/c.png"; fail "c did not present the picture"; }
# F4 in the window, held until the prompt is back.
f4_back() { e2e_key_hold F4 0.2; prompts_reach 10; }
e2e_wait_until 30 f4_back || fail "F4 in the window did not bring the prompt back"
expect_last "Stopped by F4 at 0407 (loop)" "F4"
e2e_wait_until 20 window_gone || fail "the window stayed after F4"
pass "c shows the picture in the window; F4 brings the prompt back with one line"

echo c >&3
e2e_wait_window
e2e_tap_until_exit Escape 30
exec 3>&-
[ "$ZRC" = 0 ] || fail "Esc after c: exit status $ZRC, expected 0"
pass "Esc after c ends the program with status 0"

# --- 2. from the run loop, with sound --------------------------------------
# F4 hands the running program to the debugger (the sound stream closed);
# c takes it back to the window with the sound it was started with.
exec 3<>"$FIFO"
: >"$OUT"
E2E_STDIN="$FIFO" e2e_launch cart.bin
e2e_wait_window
f4_first() { e2e_key_hold F4 0.2; prompts_reach 1; }
e2e_wait_until 30 f4_first || fail "F4 gave no prompt"
e2e_wait_until 20 window_gone || fail "the window stayed after F4"
echo c >&3
e2e_wait_window
e2e_wait_pixel 250 150 "$WHITE" 20 || fail "c after F4 did not present the picture"
f4_again() { e2e_key_hold F4 0.2; prompts_reach 2; }
e2e_wait_until 30 f4_again || fail "F4 after c gave no prompt"
expect_last "Stopped by F4 at 0407" "F4 after c"
echo q >&3
e2e_wait_exit 20
exec 3>&-
[ "$ZRC" = 0 ] || fail "q: exit status $ZRC, expected 0"
grep -q '^  Sound driver ALSA detected$' "$OUT" || fail "the sound did not start"
pass "F4, c, F4 and q from a normal start"
