#!/usr/bin/env bash
# The window as a player uses it: -scale=N makes each pixel an N x N block,
# -fullscreen centres the largest whole multiple of the picture on black and
# falls back to the window when the screen cannot take it, -scanlines scales
# the same way, F12 writes the window as a PNG, F2 / F3 save the game and
# bring it back, and the debugger keeps its own window.
source "$(dirname "$0")/lib.sh"

CART="$ZORVIC_ROMS/demo.bin"
[ -f "$CART" ] || fail "missing $CART"
BLUE=$(e2e_palette_rgb 1)  # the demo's background

# Pixel differences between two pictures of the same size (0 = equal).
differing() { compare -metric AE "$1" "$2" null: 2>&1; }
same_picture() { [ "$(differing "$1" "$2")" = 0 ]; }

size_of() { identify -format '%wx%h' "$1"; }

start_demo() {
    e2e_workdir
    cp "$CART" game.bin
    e2e_launch game.bin -nosound "$@"
    e2e_wait_window
}

# Waits for the demo's picture at window pixel (X, Y), then screenshots it
# twice until two shots agree: nothing in the demo moves without input.
steady_shot() {
    e2e_wait_pixel "$2" "$3" "$BLUE" || fail "$4: the picture did not appear"
    e2e_shot "$1.prev"
    _settled() { e2e_shot "$1" && same_picture "$1" "$1.prev" || { cp "$1" "$1.prev"; false; }; }
    e2e_wait_until 20 _settled "$1" || fail "$4: the picture does not settle"
}

# Holds KEY until the window no longer shows the picture FILE (the face has
# moved), then lets go: how far the face walks depends on no clock, so it
# stays clear of the diamond (touching it turns the background red).
_moved_from() { e2e_shot "$E2E_WORK/walk.png" && ! same_picture "$E2E_WORK/walk.png" "$1"; }
walk() {
    e2e_key_down "$1"
    e2e_wait_until 20 _moved_from "$2" || fail "$1 held: the face did not move"
    e2e_key_up "$1"
}

quit() {
    e2e_tap_until_exit Escape
    [ "$ZRC" = 0 ] || fail "$1: exit status $ZRC"
}

# Replaces the X server with one whose screen is SIZE (WxHxDEPTH).
restart_x() {
    kill "$XVFB_PID"; wait "$XVFB_PID" 2>/dev/null
    _e2e_xvfb "$1"
}

e2e_start_x

# 1. The normal window, for reference.
start_demo
steady_shot "$E2E_WORK/normal.png" 100 100 "normal"
quit "normal"
[ "$(size_of "$E2E_WORK/normal.png")" = 320x200 ] || fail "normal window is $(size_of "$E2E_WORK/normal.png")"

# 2. -scale=3: a 960 x 600 window, every pixel of the normal picture a 3 x 3
# block (-scale in the image tool repeats pixels, it does not blend them).
convert "$E2E_WORK/normal.png" -scale 300% "$E2E_WORK/expect3.png"
start_demo -scale=3
steady_shot "$E2E_WORK/scale3.png" 300 300 "-scale=3"
# F12, held for several frames: one screenshot, the window as it is shown.
e2e_key_down F12
e2e_wait_text "$E2E_WORK/out.txt" "^Screenshot saved to zorvic-0001.png$" || fail "F12: no message"
sleep 0.2  # held on for a dozen frames more, as a player holds a key
e2e_key_up F12
quit "-scale=3"
[ "$(grep -c '^Screenshot saved' "$E2E_WORK/out.txt")" = 1 ] || fail "F12 held: more than one screenshot"
same_picture zorvic-0001.png "$E2E_WORK/scale3.png" ||
    fail "F12: $(differing zorvic-0001.png "$E2E_WORK/scale3.png") pixels differ from the window"
[ "$(size_of "$E2E_WORK/scale3.png")" = 960x600 ] || fail "-scale=3 window is $(size_of "$E2E_WORK/scale3.png")"
same_picture "$E2E_WORK/scale3.png" "$E2E_WORK/expect3.png" ||
    fail "-scale=3: $(differing "$E2E_WORK/scale3.png" "$E2E_WORK/expect3.png") pixels are not the 3 x 3 blocks"
pass "-scale=3: a 960 x 600 window of 3 x 3 blocks; F12 writes that window as zorvic-0001.png"

# -png of a scaled run is the picture at its own size, as without -scale.
start_demo -scale=3 -frames=100 -png=last.png
e2e_wait_exit 30
[ "$ZRC" = 0 ] || fail "-scale=3 -frames: exit status $ZRC"
same_picture last.png "$E2E_WORK/normal.png" ||
    fail "-scale=3 -png: $(differing last.png "$E2E_WORK/normal.png") pixels differ from the normal window"
pass "-scale=3 with -png: the last frame at its own size"

# Headless there is no window to scale: -scale changes nothing.
e2e_workdir
cp "$CART" game.bin
DISPLAY= timeout 30 "$ZORVIC_BIN" game.bin -headless -scale=3 -frames=100 -png=headless.png \
    </dev/null >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt" || fail "-headless -scale=3: exit status $?"
same_picture headless.png "$E2E_WORK/normal.png" ||
    fail "-headless -scale=3: $(differing headless.png "$E2E_WORK/normal.png") pixels differ from the normal window"
pass "-headless -scale=3: the picture at its own size"

# 3. -fullscreen on the 1024 x 768 screen: factor 3 (1024 / 320 and
# 768 / 200 both round down to 3), the 960 x 600 picture at (32, 84), black
# all around it.
convert -size 1024x768 xc:black "$E2E_WORK/expect3.png" -geometry +32+84 -composite "$E2E_WORK/expect_fs.png"
# The full-screen window has no name to find it by; the keys reach it through
# its keyboard grab.
e2e_workdir
cp "$CART" game.bin
e2e_launch game.bin -nosound -fullscreen
WID=""
_fs_shown() { xwd -root -silent | convert xwd:- "$E2E_WORK/fs.png" && same_picture "$E2E_WORK/fs.png" "$E2E_WORK/expect_fs.png"; }
e2e_wait_until 20 _fs_shown ||
    fail "-fullscreen: $(differing "$E2E_WORK/fs.png" "$E2E_WORK/expect_fs.png") pixels differ from the centred picture"
quit "-fullscreen"
grep -q "full-screen" "$E2E_WORK/out.txt" && fail "-fullscreen: $(grep full-screen "$E2E_WORK/out.txt")"
pass "-fullscreen: the picture 3 times over, centred on black"

# 4. A screen smaller than the picture takes no full-screen mode of it: one
# line says so, and the program goes on in its window.
restart_x 300x180x24
start_demo -fullscreen
e2e_wait_text "$E2E_WORK/out.txt" "^Could not set a full-screen mode .*; using a window$" ||
    fail "-fullscreen on a small screen: no message"
[ "$(grep -c "full-screen" "$E2E_WORK/out.txt")" = 1 ] || fail "-fullscreen fall-back: more than one line"
quit "-fullscreen fall-back"
pass "-fullscreen without a mode that fits: one line, then the window"
# 5. -scanlines with -scale=2 on a screen that holds 1280 x 960: the scanline
# picture (lines drawn on every second window line) in 2 x 2 blocks.
restart_x 1400x1000x24
start_demo -scanlines
steady_shot "$E2E_WORK/scan.png" 200 200 "-scanlines"
quit "-scanlines"
[ "$(size_of "$E2E_WORK/scan.png")" = 640x480 ] || fail "-scanlines window is $(size_of "$E2E_WORK/scan.png")"
convert "$E2E_WORK/scan.png" -scale 200% "$E2E_WORK/expect_scan2.png"
start_demo -scanlines -scale=2
steady_shot "$E2E_WORK/scan2.png" 400 400 "-scanlines -scale=2"
quit "-scanlines -scale=2"
[ "$(size_of "$E2E_WORK/scan2.png")" = 1280x960 ] || fail "-scanlines -scale=2 window is $(size_of "$E2E_WORK/scan2.png")"
same_picture "$E2E_WORK/scan2.png" "$E2E_WORK/expect_scan2.png" ||
    fail "-scanlines -scale=2: $(differing "$E2E_WORK/scan2.png" "$E2E_WORK/expect_scan2.png") pixels are not 2 x 2 blocks"
pass "-scanlines -scale=2: the scanline picture in 2 x 2 blocks"
restart_x 1024x768x24

# 6. F2 saves the game beside the cartridge, F3 brings it back: the face is
# walked left (away from the diamond), saved, walked down, and the load puts
# it back where it was. Each walk has a first step to take whatever the
# previous one took (a walk may end at the box's edge).
start_demo
steady_shot "$E2E_WORK/start.png" 100 100 "save states"
walk Left "$E2E_WORK/start.png"
steady_shot "$E2E_WORK/saved.png" 100 100 "save states"
same_picture "$E2E_WORK/saved.png" "$E2E_WORK/start.png" && fail "the face did not move"
e2e_key_down F2
e2e_wait_text "$E2E_WORK/out.txt" "^State saved to game.bin.state$" || fail "F2: no message"
e2e_key_up F2
[ -s game.bin.state ] || fail "F2: no game.bin.state"
[ "$(grep -c '^State saved' "$E2E_WORK/out.txt")" = 1 ] || fail "F2 held: more than one save"

walk Down "$E2E_WORK/saved.png"
steady_shot "$E2E_WORK/moved.png" 100 100 "save states"
same_picture "$E2E_WORK/moved.png" "$E2E_WORK/saved.png" && fail "the face did not move on"

e2e_key_down F3
e2e_wait_text "$E2E_WORK/out.txt" "^State loaded from game.bin.state$" || fail "F3: no message"
e2e_key_up F3
_back() { e2e_shot "$E2E_WORK/loaded.png" && same_picture "$E2E_WORK/loaded.png" "$E2E_WORK/saved.png"; }
e2e_wait_until 20 _back ||
    fail "F3: $(differing "$E2E_WORK/loaded.png" "$E2E_WORK/saved.png") pixels differ from the saved picture"
pass "F2, some frames, F3: the picture is the saved one again"

# A damaged state is refused and the game goes on as it was.
head -c 1000 game.bin.state >cut.state && mv cut.state game.bin.state
e2e_key_down F3
e2e_wait_text "$E2E_WORK/out.txt" "^Could not load the state from game.bin.state: truncated$" ||
    fail "F3 on a cut file: no message"
e2e_key_up F3
e2e_shot "$E2E_WORK/after_bad.png"
same_picture "$E2E_WORK/after_bad.png" "$E2E_WORK/saved.png" || fail "a refused load changed the picture"
quit "save states"
pass "F3 on a cut file: refused, the game unchanged"

# 7. The debugger keeps its own small window: F4 out of a -scale=3 run, and
# "display" shows the picture at 320 x 200, as the normal presentation.
mkfifo "$E2E_WORK/commands"
exec 4<>"$E2E_WORK/commands"
E2E_STDIN="$E2E_WORK/commands" start_demo -scale=3
e2e_wait_pixel 300 300 "$BLUE" || fail "debugger: the scaled picture did not appear"
e2e_key_down F4
_window_closed() { ! xdotool search --pid "$ZPID" --onlyvisible --name . >/dev/null; }
e2e_wait_until 20 _window_closed || fail "F4: the window stayed open"
e2e_key_up F4
echo display >&4
e2e_wait_window
# It shows for two seconds when the commands come from a script.
e2e_wait_pixel 100 100 "$BLUE" 2 || fail "display did not show the picture"
cp "$E2E_WORK/poll.png" "$E2E_WORK/display.png"
[ "$(size_of "$E2E_WORK/display.png")" = 320x200 ] || fail "display window is $(size_of "$E2E_WORK/display.png")"
echo q >&4
e2e_wait_exit 20
exec 4>&-
[ "$ZRC" = 0 ] || fail "debugger: exit status $ZRC"
pass "F4 from a scaled window: the debugger's display is the normal window"
