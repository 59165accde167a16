#!/usr/bin/env bash
# F6 in the window (rewind on by default there): the demo's face moved by
# Right goes back to where it started while F6 is held; let go, Right moves
# it again. With -rewind=0 F6 does nothing.
source "$(dirname "$0")/lib.sh"

DEMO="$ZORVIC_ROMS/demo.bin"
[ -f "$DEMO" ] || fail "missing the demo cartridge in $ZORVIC_ROMS"

e2e_start_x
e2e_workdir
cp "$DEMO" demo.bin

START="16x16+74+112"  # the face's place before any key (window column 74)
_at() { e2e_shot now.png && [ "$(e2e_demo_face now.png)" = "$1" ]; }
_not_at() { e2e_shot now.png && [ "$(e2e_demo_face now.png)" != "$1" ]; }
# The face at $1 in 8 shots in a row. F6 takes the game back at the pace it
# went forward, so it then stays at $1 for about as many shots on the way
# back, whatever the load; going back further it reaches the frames before
# the face showed at all.
_steady_at() {
    local n=0 end=$((SECONDS + 30))
    while [ $SECONDS -lt $end ]; do
        if _at "$1"; then
            n=$((n + 1))
            [ $n -ge 8 ] && return 0
        else
            n=0
        fi
    done
    return 1
}

# run_case ARGS...: the window started, the face moved with Right; F6 held
# then (the face's place while it was held in REWOUND).
run_case() {
    e2e_launch demo.bin "$@"
    e2e_wait_window
    _steady_at "$START" || fail "$*: the face never stayed at its start: $(e2e_demo_face now.png)"
    e2e_key_down Right
    e2e_wait_until 10 _not_at "$START" || { e2e_key_up Right; fail "$*: Right held: the face never moved"; }
    e2e_key_up Right
    e2e_shot moved.png
    MOVED=$(e2e_demo_face moved.png)
    e2e_key_down F6
}

run_case
e2e_wait_until 20 _at "$START" || { e2e_key_up F6; fail "F6 held: the face never went back to its start: $(e2e_demo_face now.png)"; }
e2e_key_up F6
e2e_key_down Right
e2e_wait_until 10 _not_at "$START" || { e2e_key_up Right; fail "after F6: Right no longer moves the face"; }
e2e_key_up Right
e2e_key_down Escape
e2e_wait_exit
xdotool keyup Escape 2>/dev/null
[ "$ZRC" -eq 0 ] || fail "the window's run: status $ZRC"
pass "F6 held takes the face back to its start ($MOVED to $START); let go, the game goes on"

# With -rewind=0 F6 takes nothing back: with Right held beside it the face
# moves on from where Right left it.
run_case -rewind=0
e2e_key_down Right
e2e_wait_until 10 _not_at "$MOVED" || { e2e_key_up Right; e2e_key_up F6; fail "-rewind=0: F6 and Right held: the face stayed"; }
e2e_key_up Right
e2e_key_up F6
e2e_shot now.png
[ "$(e2e_demo_face now.png)" != "$START" ] || fail "-rewind=0: the face went back to its start"
e2e_key_down Escape
e2e_wait_exit
xdotool keyup Escape 2>/dev/null
[ "$ZRC" -eq 0 ] || fail "-rewind=0: status $ZRC"
pass "with -rewind=0 F6 does nothing: Right held beside it moves the face on"
