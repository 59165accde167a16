#!/usr/bin/env bash
# Getting into the debugger and out of its long-running commands by keys:
#  1. F4 in the running program's window stops it and gives the debugger
#     prompt on standard output; "q" then ends it with status 0.
#  2. At a real terminal (a tmux pane), a "run" to an address never reached
#     goes on until a key is pressed; the key is consumed and the terminal is
#     back to normal line input afterwards.
#  3. "display" shows the picture drawn from the current VDC registers and
#     returns on a key in the window or at the terminal.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The BIOS jumps to the cartridge, which loops at 040a (see
# test_debugger_transcript.sh for the listing).
e2e_start_x
e2e_workdir
{ printf '\x84\x00'; head -c 1022 /dev/zero; } >zorvicrom.bin
printf '\x23\x3f\xb8\x20\xa0\x99\xa7\x90\x94\x0c\x84\x0a\x17\x83' >cart.bin

# --- 1. F4 while the cartridge runs -----------------------------------------
FIFO="$E2E_WORK/stdin.fifo"
rm -f "$FIFO"
mkfifo "$FIFO"
exec 3<>"$FIFO"  # held open for writing, so the program's stdin never ends early
E2E_STDIN="$FIFO" e2e_launch cart.bin -nosound
e2e_wait_window
e2e_key_down F4
e2e_wait_text "$E2E_WORK/out.txt" '^> ' 20 || fail "F4 gave no debugger prompt"
e2e_key_up F4
echo reg >&3
e2e_wait_text "$E2E_WORK/out.txt" '^(> )?PC: 040a ' 20 || fail "the debugger did not show the registers at the loop"
echo q >&3
e2e_wait_exit 20
exec 3>&-
[ "$ZRC" = 0 ] || fail "q after F4: exit status $ZRC, expected 0"
pass "F4 leads to the debugger prompt, q ends with status 0"

# --- 2 and 3. At a terminal -------------------------------------------------
TMUX_SOCKET="$E2E_WORK/tmux.sock"  # a server of this test's own
STATUS="$E2E_WORK/tmux.status"
rm -f "$STATUS"
trap '_e2e_cleanup; tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null' EXIT
tmux -S "$TMUX_SOCKET" new-session -d -s dbg -x 160 -y 50 \
    "cd '$PWD' && DISPLAY='$DISPLAY' HOME='$HOME' '$ZORVIC_BIN' cart.bin -debug -nosound; echo \"EXIT=\$?\" >'$STATUS'"

pane() { tmux -S "$TMUX_SOCKET" capture-pane -p -t dbg -S -1000; }
prompts() { pane | grep -c '^>'; }
prompts_reach() { [ "$(prompts)" -ge "$1" ]; }
pane_has() { pane | grep -qE "$1"; }
type_line() { tmux -S "$TMUX_SOCKET" send-keys -t dbg "$1" Enter; }
press() { tmux -S "$TMUX_SOCKET" send-keys -t dbg "$1"; }
show_pane() { echo "--- terminal ---" >&2; pane >&2; }
window_gone() { ! _e2e_find_window; }

# wait_prompt N: waits until the terminal shows its Nth prompt.
wait_prompt() { e2e_wait_until 20 prompts_reach "$1"; }

wait_prompt 1 || { show_pane; fail "no prompt at the terminal"; }
# The program is the pane shell's child; its pid lets the helpers find its window.
ZPID=$(pgrep -P "$(tmux -S "$TMUX_SOCKET" display-message -p -t dbg '#{pane_pid}')" | head -n 1)
[ -n "$ZPID" ] || fail "the program in the terminal has no pid"
# The pane's terminal: while the debugger watches it for a key it is in
# non-canonical, no-echo mode, and back in line mode afterwards.
PTY=$(tmux -S "$TMUX_SOCKET" display-message -p -t dbg '#{pane_tty}')
tty_watching() { stty -F "$PTY" -a | grep -qE '(^| )-icanon( |$)'; }
tty_line_mode() { stty -F "$PTY" -a | grep -qE '(^| )icanon( |$)' && stty -F "$PTY" -a | grep -qE '(^| )echo( |$)'; }
tty_line_mode || fail "the terminal is not in line mode at the prompt"

type_line "run 123"
e2e_wait_until 20 pane_has '^Run to 123$' || { show_pane; fail "run did not start"; }
e2e_wait_until 20 tty_watching || fail "run does not watch the terminal for a key"
# Nothing at 123 is ever reached: still running a second later, no new prompt.
sleep 1
[ "$(prompts)" -eq 1 ] || { show_pane; fail "run ended without a key"; }
press x
wait_prompt 2 || { show_pane; fail "a key did not end the run"; }
pane_has '^040a: 84,0a  JMP \$40a$' || { show_pane; fail "the run did not stop in the loop, or the key was echoed"; }
# The key was consumed (else this line would read "xreg"), and the terminal
# echoes and reads whole lines again.
type_line "reg"
wait_prompt 3 || { show_pane; fail "no prompt after reg"; }
tty_line_mode || fail "the terminal is not back in line mode after the run"
pane_has '^> reg$' || { show_pane; fail "the terminal does not echo after the run"; }
[ "$(pane | grep -c '^PC: 040a ')" -ge 2 ] || { show_pane; fail "reg after the run showed no registers"; }
pass "a key at the terminal ends run; the key is consumed and line input is back"

# Background colour 7 (white) from the colour register, then a key in the window.
type_line "wvdc a3 38"
wait_prompt 4 || { show_pane; fail "no prompt after wvdc"; }
type_line "display"
e2e_wait_window
e2e_wait_pixel 250 150 "$(e2e_palette_rgb 7)" 20 || { e2e_shot "$E2E_WORK/display.png"; fail "display did not show the background colour"; }
# The picture is up just before the library's keyboard is installed: a press
# that came too early is not seen, so press again until the prompt is back.
space_ends_display() { e2e_key_hold space 0.2; prompts_reach 5; }
e2e_wait_until 20 space_ends_display || { show_pane; fail "a key in the window did not end display"; }
e2e_wait_until 20 window_gone || fail "the window stayed after display"
pass "display shows the picture and ends on a key in the window"

type_line "display"
e2e_wait_window
e2e_wait_until 20 tty_watching || fail "display does not watch the terminal for a key"
press z
wait_prompt 6 || { show_pane; fail "a key at the terminal did not end display"; }
e2e_wait_until 20 window_gone || fail "the window stayed after display"
tty_line_mode || fail "the terminal is not back in line mode after display"
# Neither echoed nor left for the next line: the pane ends with a bare prompt.
[ "$(pane | grep . | tail -n 1)" = ">" ] || { show_pane; fail "the key that ended display was echoed or left over"; }
pass "display ends on a key at the terminal"

type_line "q"
e2e_wait_until 20 test -s "$STATUS" || { show_pane; fail "q did not end the program"; }
ZPID=""
[ "$(cat "$STATUS")" = "EXIT=0" ] || fail "q at the terminal: $(cat "$STATUS"), expected EXIT=0"
pass "q at the terminal ends with status 0"
