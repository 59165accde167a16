#!/usr/bin/env bash
# The web page end to end: builds the site (the `web` target), installs the
# pinned puppeteer-core into the build folder, serves the site on a free
# port of 127.0.0.1 and drives headless Chromium through page_test.js,
# against the headless program's PNG and WAV of the same timeline.
# CTest sets ZORVIC_BIN, ZORVIC_ROMS, ZORVIC_BUILD and WEB_WORK. Exit 77
# (skipped) only when the toolchain is not installed.
set -u

PUPPETEER_VERSION=26.3.0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${ZORVIC_BUILD:=$here/../../build}"
: "${ZORVIC_BIN:=$ZORVIC_BUILD/zorvic}"
: "${ZORVIC_ROMS:=$ZORVIC_BUILD/roms}"
: "${WEB_WORK:=$(mktemp -d /tmp/zorvic-web.XXXXXX)}"
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

missing=()
for tool in emcmake node npm python3; do command -v "$tool" >/dev/null || missing+=("$tool"); done
[ -x "$CHROMIUM" ] || missing+=("$CHROMIUM")
if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIPPED: the web page's toolchain is not installed (${missing[*]}); scripts/setup.sh installs it"
    exit 77
fi

rm -rf "$WEB_WORK"
mkdir -p "$WEB_WORK"
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
}
trap cleanup EXIT

start=$(date +%s%N)
cmake --build "$ZORVIC_BUILD" --target web >"$WEB_WORK/build.txt" 2>&1 || { tail -n 30 "$WEB_WORK/build.txt"; fail "make web"; }
site="$ZORVIC_BUILD/web"
for f in index.html zorvic.js zorvic-machine.js zorvic-machine.wasm zorvicrom.bin demo.bin; do
    [ -s "$site/$f" ] || fail "the site has no $f"
done
wasm_size=$(stat -c %s "$site/zorvic-machine.wasm")
echo "figure: zorvic-machine.wasm $wasm_size bytes"
[ "$wasm_size" -le $((512 * 1024)) ] || fail "the .wasm is over 512 KB"

# The pinned driver, in the build folder: installed once, kept while its
# version is the one wanted.
npm_dir="$ZORVIC_BUILD/web-test"
installed=$(node -p "require('$npm_dir/node_modules/puppeteer-core/package.json').version" 2>/dev/null || true)
if [ "$installed" != "$PUPPETEER_VERSION" ]; then
    mkdir -p "$npm_dir"
    (cd "$npm_dir" && npm install --no-audit --no-fund --loglevel=error "puppeteer-core@$PUPPETEER_VERSION") \
        >"$WEB_WORK/npm.txt" 2>&1 || { cat "$WEB_WORK/npm.txt"; fail "npm install puppeteer-core@$PUPPETEER_VERSION"; }
fi
echo "set-up: $(( ($(date +%s%N) - start) / 1000000 )) ms"

# The headless run of the same timeline: the demo, Right held over frames
# 30-89 and fire (right Shift, a tone) over frames 60-99.
expected="$WEB_WORK/expected"
mkdir -p "$expected"
printf '30 press Right\n60 press RShift\n90 release Right\n100 release RShift\n' >"$expected/timeline.txt"
for n in 120 130 150; do
    wav=()
    [ "$n" = 120 ] && wav=(-wav="$expected/f$n.wav")
    "$ZORVIC_BIN" "$ZORVIC_ROMS/demo.bin" -headless -bios="$ZORVIC_ROMS/zorvicrom.bin" -frames=$n \
        -input="$expected/timeline.txt" -png="$expected/f$n.png" "${wav[@]}" >"$expected/f$n.txt" 2>&1 \
        || { cat "$expected/f$n.txt"; fail "the headless run of $n frames"; }
done
# The same timeline with rewind: fire let go at 80 and F6 held over frame
# starts 81-100, back to frame 60, where fire is held again; frame starts
# count the rewound ones, so frame 120 of the first run is start 160 here.
printf '%s\n' '30 press Right' '60 press RShift' '80 release RShift' '81 press F6' '100 press RShift' \
    '101 release F6' '130 release Right' '140 release RShift' >"$expected/rewind.txt"
"$ZORVIC_BIN" "$ZORVIC_ROMS/demo.bin" -headless -bios="$ZORVIC_ROMS/zorvicrom.bin" -frames=160 -rewind=30 \
    -input="$expected/rewind.txt" -png="$expected/rewind.png" -wav="$expected/rewind.wav" >"$expected/rewind.out" 2>&1 \
    || { cat "$expected/rewind.out"; fail "the headless run with rewind"; }
# The demo with no key, and its image for the page's file chooser.
"$ZORVIC_BIN" "$ZORVIC_ROMS/demo.bin" -headless -bios="$ZORVIC_ROMS/zorvicrom.bin" -frames=120 \
    -png="$expected/f0-120.png" >"$expected/f0-120.txt" 2>&1 || { cat "$expected/f0-120.txt"; fail "the headless run without keys"; }
cp "$ZORVIC_ROMS/demo.bin" "$expected/demo.bin"
t=$(date +%s%N)
"$ZORVIC_BIN" "$ZORVIC_ROMS/demo.bin" -headless -bios="$ZORVIC_ROMS/zorvicrom.bin" -frames=60000 >/dev/null 2>&1
echo "figure: native headless $(( 60000 * 1000000000 / ($(date +%s%N) - t) )) frames a second"

# The server prints its port once it listens.
python3 "$here/serve.py" "$site" >"$WEB_WORK/port.txt" 2>"$WEB_WORK/server.txt" &
server=$!
for _ in $(seq 1 200); do
    [ -s "$WEB_WORK/port.txt" ] && break
    kill -0 "$server" 2>/dev/null || { cat "$WEB_WORK/server.txt"; fail "the server did not start"; }
    sleep 0.05
done
port=$(head -n 1 "$WEB_WORK/port.txt")
[ -n "$port" ] || fail "the server gave no port"

PUPPETEER_DIR="$npm_dir" CHROMIUM="$CHROMIUM" BROWSER_PROFILE="$WEB_WORK/profile" \
    node "$here/page_test.js" "http://127.0.0.1:$port/index.html" "$expected" || fail "the page"
echo "PASS: the web page"
