#!/usr/bin/env bash
# The libretro core in Debian's frontend, headless with null drivers and a
# configuration of this test's own: the screenshot it takes after N frames
# is the headless program's PNG of frame N, with the built-in BIOS and with
# the BIOS from the system folder; a content the core refuses fails the
# load (the frontend's status 1). Needs no X display and no sound card.
source "$(dirname "$0")/lib.sh"

unset DISPLAY
: "${ZORVIC_BUILD:=$ZORVIC_SOURCE/build}"
CORE="$ZORVIC_BUILD/zorvic_libretro.so"
CART="$ZORVIC_ROMS/tests/hello.bin"   # a new picture every frame
[ -f "$CORE" ] || fail "no core at $CORE"
[ -f "$CART" ] || fail "missing $CART"
command -v retroarch >/dev/null || fail "retroarch is not installed (scripts/setup.sh installs it)"
command -v dbus-run-session >/dev/null || fail "dbus-run-session is not installed (package dbus)"

rm -rf "$E2E_WORK/run"
e2e_workdir
mkdir -p home out system empty

# A core built with the sanitizers needs their runtimes loaded first: the
# frontend is not built with them.
PRELOAD=$(ldd "$CORE" | awk '$1 ~ /^lib(asan|ubsan)\.so/ { printf "%s%s", sep, $3; sep = " " }')

# config SYSTEM_DIR: a configuration file with everything in this folder.
config() {
    cat >ra.cfg <<CFG
video_driver = "null"
audio_driver = "null"
input_driver = "null"
joypad_driver = "null"
menu_driver = "null"
audio_enable = "false"
video_gpu_screenshot = "false"
config_save_on_exit = "false"
history_list_enable = "false"
savestate_auto_load = "false"
savestate_auto_save = "false"
system_directory = "$1"
savefile_directory = "$PWD/out"
savestate_directory = "$PWD/out"
screenshot_directory = "$PWD/out"
CFG
}

# retroarch FRAMES SHOT CONTENT: the frontend's run, its status in ZRC and
# the last lines of its output in out.txt (no -v: its log is not kept whole).
retroarch_run() {
    HOME="$PWD/home" LD_PRELOAD="$PRELOAD" timeout 60 dbus-run-session -- retroarch --config="$PWD/ra.cfg" -L "$CORE" \
        --max-frames="$1" --max-frames-ss --max-frames-ss-path="$2" "$3" </dev/null 2>&1 | tail -n 200 >"$E2E_WORK/out.txt"
    ZRC=${PIPESTATUS[0]}
    grep -qE "runtime error|AddressSanitizer" "$E2E_WORK/out.txt" && fail "the sanitizer reported a fault"
    return 0
}

headless_png() {
    (cd "$ZORVIC_ROMS" && timeout 60 "$ZORVIC_BIN" "$CART" -headless -frames="$1" -png="$2" >/dev/null 2>&1) ||
        fail "the headless run of $1 frames failed"
}

# Same pixels and colours: ImageMagick counts the pixels that differ.
same_picture() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }

config "$PWD/empty"
for n in 1 37; do
    retroarch_run $n "$PWD/out/f$n.png" "$CART"
    [ "$ZRC" -eq 0 ] || fail "$n frames: status $ZRC"
    [ -f "out/f$n.png" ] || fail "$n frames: no screenshot"
    headless_png $n "$PWD/h$n.png"
    same_picture "out/f$n.png" "h$n.png" || fail "frame $n: the screenshot differs from the headless PNG"
done
same_picture out/f1.png out/f37.png && fail "frames 1 and 37 look the same: nothing was compared"
pass "with the built-in BIOS, the frontend's frames 1 and 37 are the headless PNGs of frames 1 and 37"

cp "$ZORVIC_ROMS/zorvicrom.bin" system/
config "$PWD/system"
retroarch_run 37 "$PWD/out/s37.png" "$CART"
[ "$ZRC" -eq 0 ] || fail "BIOS in the system folder: status $ZRC"
same_picture out/s37.png h37.png || fail "BIOS in the system folder: frame 37 differs"
pass "with zorvicrom.bin in the system folder, frame 37 is the same"

head -c 3000 /dev/zero >odd.bin
retroarch_run 5 "$PWD/out/odd.png" "$PWD/odd.bin"
[ "$ZRC" -eq 1 ] || fail "a 3000-byte cartridge: status $ZRC, expected 1"
[ -f out/odd.png ] && fail "a refused cartridge still ran"
pass "a 3000-byte cartridge is refused: status 1, no frame"
