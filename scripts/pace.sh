#!/usr/bin/env bash
# Frame rate and processor use of a speed-limited run of the demo in a real
# window under Xvfb:
#   scripts/pace.sh [BUILD_DIR] [SECONDS] [EXTRA OPTIONS...]   (default: build 5)
# The demo runs SECONDS seconds, then F4 hands it to the debugger, whose
# register display gives the frame counter; the processor time comes from
# /proc. Prints frames per second and processor use in percent of one core,
# then the time a frame takes and that time per window pixel, so that the
# presentations (-scanlines, -scale=N) compare with the normal one:
#   scripts/pace.sh build 5 -nolimit; scripts/pace.sh build 5 -nolimit -scale=3
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
SECONDS_RUN="${2:-5}"
shift 2 || shift $# || true

BIN="$PWD/$BUILD/zorvic"
ROMS="$PWD/$BUILD/roms"
WORK=$(mktemp -d /tmp/zorvic-pace.XXXXXX)
XPID="" ZPID=""
cleanup() {
    [ -n "$ZPID" ] && kill "$ZPID" 2>/dev/null || true
    [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# The server picks a free display and writes its number to the file.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XPID=$!
for _ in $(seq 200); do grep -qE '^[0-9]+$' "$WORK/display" 2>/dev/null && break; sleep 0.05; done
export DISPLAY=":$(head -n 1 "$WORK/display")"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
cp "$ROMS/zorvicrom.bin" "$WORK/"
cd "$WORK"
mkfifo in
# The debugger reads its commands from the FIFO; hold it open until "q".
exec 3<>in
ts=$(date +%s%N)
"$BIN" "$ROMS/demo.bin" -nosound "$@" <in >out.txt 2>err.txt &
ZPID=$!
WID=""
for _ in $(seq 200); do
    WID=$(xdotool search --pid "$ZPID" --onlyvisible --name . 2>/dev/null | head -n 1 || true)
    [ -n "$WID" ] && break
    sleep 0.05
done
[ -n "$WID" ] || { echo "no window" >&2; exit 1; }
xdotool windowfocus "$WID" 2>/dev/null || true
PIXELS=$(xdotool getwindowgeometry "$WID" | awk '/Geometry:/ { split($2, s, "x"); print s[1] * s[2] }')

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$ZPID/stat"; }
t0=$(date +%s%N); c0=$(cpu_ticks)
f0=""
sleep "$SECONDS_RUN"
t1=$(date +%s%N); c1=$(cpu_ticks)
# F4 stops the run at the next vertical blank; the register display then
# gives the frame counter.
# The stop comes within a frame of the key press.
t2=$(date +%s%N)
xdotool keydown F4
echo reg >&3
for _ in $(seq 200); do grep -q 'f:' out.txt && break; sleep 0.05; done
xdotool keyup F4
echo q >&3
wait "$ZPID" || true
ZPID=""
f1=$(grep -o 'f:[0-9a-f]*' out.txt | head -n 1 | cut -d: -f2 || true)
[ -n "$f1" ] || { echo "no register display" >&2; cat out.txt >&2; exit 1; }
# Frames are counted from the machine's start, a moment after the launch at
# ts; the difference is the start-up, a few milliseconds.
awk -v px="$PIXELS" -v f=$((16#$f1)) -v ts="$ts" -v t0="$t0" -v t1="$t1" -v t2="$t2" -v c0="$c0" -v c1="$c1" -v hz="$ticks" 'BEGIN {
    wall = (t1 - t0) / 1e9
    printf "frames %d in %.2f s: %.1f frames per second; processor %.1f%% of a core over %.2f s\n",
           f, (t2 - ts) / 1e9, f / ((t2 - ts) / 1e9), 100 * (c1 - c0) / hz / wall, wall
    us = (t2 - ts) / 1e3 / f
    printf "%.1f us a frame; %d window pixels: %.3f ns a pixel\n", us, px, us * 1e3 / px }'
