# Helpers for end-to-end tests: the real program in a real window under Xvfb.
# Source it from a test script. CTest sets:
#   ZORVIC_BIN     the program
#   ZORVIC_ROMS    the build's ROM folder (zorvicrom.bin, tests/*.bin, ...)
#   ZORVIC_SOURCE  the source root
#   E2E_WORK       a scratch folder of this test's own
# Running a script by hand works too: unset values get defaults below.

set -u

: "${ZORVIC_SOURCE:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
: "${ZORVIC_BIN:=$ZORVIC_SOURCE/build/zorvic}"
: "${ZORVIC_ROMS:=$ZORVIC_SOURCE/build/roms}"
: "${E2E_WORK:=$(mktemp -d /tmp/zorvic-e2e.XXXXXX)}"

ZPID=""      # the program started by e2e_launch
WID=""       # its window, found by e2e_wait_window
ZRC=""       # its exit status, set by e2e_wait_exit
XVFB_PID=""

fail() {
    echo "FAIL: $*" >&2
    if [ -f "$E2E_WORK/out.txt" ]; then
        echo "--- program stdout (last lines) ---" >&2
        tail -n 30 "$E2E_WORK/out.txt" >&2
    fi
    if [ -f "$E2E_WORK/err.txt" ]; then
        echo "--- program stderr (last lines) ---" >&2
        tail -n 30 "$E2E_WORK/err.txt" >&2
    fi
    exit 1
}

pass() {
    echo "PASS: $*"
}

_e2e_cleanup() {
    if [ -n "$ZPID" ] && kill -0 "$ZPID" 2>/dev/null; then
        kill "$ZPID" 2>/dev/null
        sleep 0.2
        kill -9 "$ZPID" 2>/dev/null
    fi
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    fi
}
trap _e2e_cleanup EXIT

# Polls a shell condition every 50 ms until it holds or TIMEOUT seconds pass.
# e2e_wait_until TIMEOUT CMD...   (returns 1 on timeout)
e2e_wait_until() {
    local timeout=$1; shift
    local end=$(( $(date +%s%N) + timeout * 1000000000 ))
    while ! "$@" 2>/dev/null; do
        [ "$(date +%s%N)" -lt "$end" ] || return 1
        sleep 0.05
    done
    return 0
}

# Starts Xvfb on a display the server picks itself (24-bit, 1024x768 unless
# SIZE is given) and waits until it answers; DISPLAY names it. No lock file
# is ever touched: a free display is the server's own choice, so tests
# running side by side never share one.
# _e2e_xvfb [SIZE]
_e2e_display_known() { [ -s "$E2E_WORK/display" ] && grep -qE '^[0-9]+$' "$E2E_WORK/display"; }
_e2e_xvfb() {
    local size=${1:-1024x768x24}
    mkdir -p "$E2E_WORK"
    rm -f "$E2E_WORK/display"
    # -noreset: the server stays up when the last client leaves, so a program
    # started right after another one ended always finds it. -displayfd: the
    # server writes the number of the display it took to the file.
    Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$E2E_WORK/display" \
        >"$E2E_WORK/xvfb-$size.log" 2>&1 &
    XVFB_PID=$!
    e2e_wait_until 20 _e2e_display_known || fail "Xvfb did not report a display"
    export DISPLAY=":$(head -n 1 "$E2E_WORK/display")"
    e2e_wait_until 20 xdpyinfo -display "$DISPLAY" >/dev/null || fail "Xvfb did not start on $DISPLAY"
}

# Starts the X server (see _e2e_xvfb). Also gives the program a HOME of its
# own whose ALSA default device writes everything played to
# $E2E_WORK/sound.wav, so no test ever plays on a real sound card and the
# sound can be examined.
e2e_start_x() {
    _e2e_xvfb
    export HOME="$E2E_WORK/home"
    mkdir -p "$HOME"
    cat >"$HOME/.asoundrc" <<ASOUND
pcm.!default { type file; slave.pcm "null"; file "$E2E_WORK/sound.wav"; format "wav" }
ASOUND
}

# Makes a fresh work folder holding the open BIOS image and enters it.
e2e_workdir() {
    mkdir -p "$E2E_WORK/run"
    rm -f "$E2E_WORK/run/"* "$E2E_WORK/out.txt" "$E2E_WORK/err.txt" "$E2E_WORK/sound.wav"
    if [ -f "$ZORVIC_ROMS/zorvicrom.bin" ]; then
        cp "$ZORVIC_ROMS/zorvicrom.bin" "$E2E_WORK/run/"
    fi
    cd "$E2E_WORK/run" || fail "no work folder"
}

# Starts the program in the background from the current folder.
# e2e_launch ARGS...   (stdout to $E2E_WORK/out.txt, stderr to $E2E_WORK/err.txt)
# Standard input is /dev/null unless E2E_STDIN names a file or FIFO.
e2e_launch() {
    local input=${E2E_STDIN:-/dev/null}
    "$ZORVIC_BIN" "$@" <"$input" >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt" &
    ZPID=$!
}

_e2e_find_window() {
    WID=$(xdotool search --pid "$ZPID" --onlyvisible --name '.' 2>/dev/null | head -n 1)
    [ -z "$WID" ] && WID=$(xdotool search --onlyvisible --name '.' 2>/dev/null | head -n 1)
    [ -n "$WID" ]
}

# Waits for the program's window and gives it the keyboard focus (there is
# no window manager under Xvfb).
e2e_wait_window() {
    e2e_wait_until "${1:-20}" _e2e_find_window || fail "no window appeared"
    xdotool windowfocus --sync "$WID" 2>/dev/null || xdotool windowfocus "$WID"
}

# Holds a key down for a while, long enough to span several emulated frames.
# e2e_key_hold KEYSYM [SECONDS]
e2e_key_hold() {
    xdotool windowfocus "$WID" 2>/dev/null
    xdotool keydown "$1"
    sleep "${2:-0.3}"
    xdotool keyup "$1"
}

# Taps KEYSYM every 0.3 s until the program ends, then sets ZRC as
# e2e_wait_exit does. For a key sent right after the window appeared: the
# program may not be reading the keyboard yet, and a press it missed must not
# leave the test waiting for an exit that never comes.
# e2e_tap_until_exit KEYSYM [TIMEOUT]
_e2e_tap_and_check() { e2e_key_hold "$1" 0.15; sleep 0.15; _e2e_exited; }
e2e_tap_until_exit() {
    e2e_wait_until "${2:-20}" _e2e_tap_and_check "$1" || fail "the program did not end"
    wait "$ZPID"
    ZRC=$?
    ZPID=""
}

e2e_key_down() { xdotool windowfocus "$WID" 2>/dev/null; xdotool keydown "$1"; }
e2e_key_up() { xdotool keyup "$1"; }

# The demo's face sprite in a screenshot, as its colour's bounding box
# (WxH+X+Y): where the face is.
# e2e_demo_face FILE.png
e2e_demo_face() { convert "$1" -fill black +opaque "rgb(255,154,97)" -format '%@' info:; }

# Screenshot of the program's window (its client area) as PNG.
# e2e_shot FILE.png
e2e_shot() {
    xwd -id "$WID" -silent | convert xwd:- "$1"
}

# Prints the colour of one pixel of a PNG as "r,g,b" (8-bit components).
# e2e_pixel FILE.png X Y
e2e_pixel() {
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

_e2e_pixel_is() {
    e2e_shot "$E2E_WORK/poll.png" && [ "$(e2e_pixel "$E2E_WORK/poll.png" "$1" "$2")" = "$3" ]
}

# Waits until window pixel (X, Y) shows colour "r,g,b".
# e2e_wait_pixel X Y R,G,B [TIMEOUT]
e2e_wait_pixel() {
    e2e_wait_until "${4:-20}" _e2e_pixel_is "$1" "$2" "$3"
}

_e2e_exited() { ! kill -0 "$ZPID" 2>/dev/null; }

# Waits for the program to end and sets ZRC to its exit status.
# e2e_wait_exit [TIMEOUT]   (fails the test on timeout)
e2e_wait_exit() {
    e2e_wait_until "${1:-20}" _e2e_exited || fail "the program did not end"
    wait "$ZPID"
    ZRC=$?
    ZPID=""
}

# Waits until FILE contains a line matching the extended regular expression.
# e2e_wait_text FILE REGEX [TIMEOUT]
e2e_wait_text() {
    e2e_wait_until "${3:-20}" grep -qE "$2" "$1"
}

# The colour a console palette index is shown in, as "r,g,b": the 6-bit
# component the library is given, widened back to 8 bits the way the
# library's 8-bit to true-colour conversion does it ((c << 2) | (c >> 4)).
e2e_palette_rgb() {
    local table=(000000 0000FF 008000 FF9B60 CC0000 A980FF 82FDDB FFFFFF
                 808080 50AEFF 00FF00 82FBDB EC0260 A980FF FF9B60 FFFFFF
                 717171 FF8080 00C000 FF9B60 50AEFF A980FF 82FBDB FFFFFF)
    local v=${table[$1]}
    local r=$(( 16#${v:0:2} >> 2 )) g=$(( 16#${v:2:2} >> 2 )) b=$(( 16#${v:4:2} >> 2 ))
    r=$(( (r << 2) | (r >> 4) )); g=$(( (g << 2) | (g >> 4) )); b=$(( (b << 2) | (b >> 4) ))
    echo "$r,$g,$b"
}
