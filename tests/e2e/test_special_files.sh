#!/usr/bin/env bash
# Special files and paths given to a headless run. What is not a regular
# file (a device, a FIFO, a folder, a link to one, /dev/zero) is refused
# before the run with a message and status 1, never replaced, never read
# for ever; something planted at an output's temporary name fails the
# write and is never followed; a full disk keeps the old files; F12 from
# runs side by side in one folder never gives two screenshots one number;
# standard output going away is a failed write: the files are completed,
# no temporary file is left, and the status is 1. No X server is needed.
source "$(dirname "$0")/lib.sh"

unset DISPLAY
DEMO="$ZORVIC_ROMS/demo.bin"
[ -f "$DEMO" ] || fail "missing the demo cartridge in $ZORVIC_ROMS"
AS_ROOT=0
[ "$(id -u)" -eq 0 ] && AS_ROOT=1

# A folder of this test's own, made afresh: the cases leave folders behind.
umount "$E2E_WORK/run/full" 2>/dev/null
rm -rf "$E2E_WORK/run"
e2e_workdir
cp "$DEMO" cart.bin
OUT="$E2E_WORK/out.txt"
ERR="$E2E_WORK/err.txt"

# run ARGS...: one headless run of the demo from the work folder; its
# status in ZRC. A run that hangs (a FIFO read) ends by the timeout: 124.
run() {
    timeout 60 "$ZORVIC_BIN" cart.bin -headless "$@" </dev/null >"$OUT" 2>"$ERR"
    ZRC=$?
    sanitizer_clean
}
sanitizer_clean() {
    ! grep -qE "runtime error|AddressSanitizer" "$ERR" || fail "the sanitizer reported a fault"
}
said() { cat "$OUT" "$ERR" | grep -qxF -- "$1"; }
no_temporary() { [ -z "$(find . -name '*.tmp[0-9]*')" ]; }
kind() { stat -c %F "$1"; }

# refused NAME MESSAGE ARGS...: status 1, the message, nothing run, no
# temporary file.
refused() {
    local name=$1 message=$2
    shift 2
    run "$@"
    [ "$ZRC" -eq 1 ] || fail "$name: exit status $ZRC, expected 1"
    said "$message" || fail "$name: no line \"$message\""
    ! grep -q "Bios ROM loaded" "$OUT" || fail "$name: the run started"
    no_temporary || fail "$name: a temporary file was left: $(find . -name '*.tmp[0-9]*')"
    pass "$name: refused before the run, status 1"
}

mkfifo fifo
ln -s fifo to-fifo
mkdir folder
ln -s /proc/self/fd/1 to-stdout
printf '0400 start\n' >good.sym
printf '1 end\n' >good.txt

# 1. Outputs that are not regular files. A device node of the test's own
# comes first (root may make one): only when it is left alone are the
# machine's own devices given to the program.
if [ "$AS_ROOT" -eq 1 ]; then
    mknod device c 1 3 || fail "mknod"
    refused "-png onto a device" "-png=device: cannot write device: not a regular file" -png=device
    refused "-wav onto a device" "-wav=device: cannot write device: not a regular file" -wav=device
    [ "$(kind device)" = "character special file" ] || fail "the device node was replaced: $(kind device)"
    ln -s device to-device
    refused "-wav onto a link to a device" "-wav=to-device: cannot write to-device: not a regular file" -wav=to-device
    [ -L to-device ] || fail "the link to the device was replaced"
fi
if test -c /dev/full; then
    refused "-png=/dev/full" "-png=/dev/full: cannot write /dev/full: not a regular file" -png=/dev/full
    refused "-wav=/dev/full" "-wav=/dev/full: cannot write /dev/full: not a regular file" -wav=/dev/full
    test -c /dev/full || fail "/dev/full is no longer a device"
else
    echo "SKIP: /dev/full is not a character device here; its cases are not run"
fi
refused "-png onto a FIFO" "-png=fifo: cannot write fifo: not a regular file" -png=fifo
refused "-wav onto a link to a FIFO" "-wav=to-fifo: cannot write to-fifo: not a regular file" -wav=to-fifo
printf '3 png fifo\n' >shot.txt
refused "a timeline shot onto a FIFO" "shot.txt:1: cannot write fifo: not a regular file" -input=shot.txt
refused "-wav onto a folder" "-wav=folder: cannot write folder: it is a folder" -wav=folder
# Standard output is a regular file here: a link to it stands for the
# descriptor, and neither the link nor /dev/stdout is replaced.
refused "-wav onto a link to standard output" "-wav=to-stdout: cannot write to-stdout: not a regular file" -wav=to-stdout
[ -L to-stdout ] || fail "the link to standard output was replaced"
if [ -L /dev/stdout ]; then
    refused "-wav=/dev/stdout" "-wav=/dev/stdout: cannot write /dev/stdout: not a regular file" -wav=/dev/stdout
    [ -L /dev/stdout ] || fail "/dev/stdout is no longer a link"
fi
[ "$(kind fifo)" = "fifo" ] && [ -L to-fifo ] && [ -d folder ] || fail "a special file was replaced"

# 2. Inputs that are not regular files: refused at once, never read.
refused "-input from a FIFO" "fifo: cannot read the input timeline: not a regular file" -input=fifo
refused "-input from /dev/zero" "/dev/zero: cannot read the input timeline: not a regular file" -input=/dev/zero
refused "-input from a folder" "folder: cannot read the input timeline: it is a folder" -input=folder
refused "-sym from a FIFO" "Could not read the symbol file fifo: not a regular file" -sym=fifo
refused "-sym from /dev/zero" "Could not read the symbol file /dev/zero: not a regular file" -sym=/dev/zero
refused "-sym from a folder" "Could not read the symbol file folder: it is a folder" -sym=folder
truncate -s $(( (16 << 20) + 1 )) huge.txt
refused "-input past 16 MB" "huge.txt: cannot read the input timeline: larger than 16 MB" -input=huge.txt
rm -f huge.txt

# 3. A link planted at the picture's temporary name while the run goes on:
# the write fails with a message, the file the link points to is not
# written, the old picture stays and the link is left as it was. The
# limiter holds the run to about 15 ms a frame, time enough to plant.
printf 'old picture' >out.png
printf 'mine' >victim
"$ZORVIC_BIN" cart.bin -headless -limit -frames=400 -png=out.png </dev/null >"$OUT" 2>"$ERR" &
ZPID=$!
e2e_wait_text "$OUT" "^Loading: " 30 || fail "planted link: the run did not start"
ln -s victim "out.png.tmp$ZPID"
e2e_wait_exit 60
sanitizer_clean
[ "$ZRC" -eq 1 ] || fail "planted link: exit status $ZRC, expected 1"
grep -qF "cannot write out.png: out.png.tmp" "$ERR" || fail "planted link: no message on standard error"
[ -L "$(find . -maxdepth 1 -name 'out.png.tmp*')" ] || fail "planted link: the link was removed or replaced"
[ "$(cat victim)" = mine ] || fail "planted link: the file it points to was written"
[ "$(cat out.png)" = "old picture" ] || fail "planted link: the old picture was not kept"
find . -maxdepth 1 -type l -name 'out.png.tmp*' -delete
pass "planted link at the temporary name: write failed, nothing followed, status 1"

# 4. A full disk: the old picture and sound are kept whole, each failure is
# said, the status is 1 and no temporary file is left. A 64 KB tmpfs needs
# root; elsewhere this case says so and is not run.
if [ "$AS_ROOT" -eq 1 ] && mkdir -p full && mount -t tmpfs -o size=64k zorvic-test full 2>/dev/null; then
    trap 'umount "$E2E_WORK/run/full" 2>/dev/null; _e2e_cleanup' EXIT
    cp "$E2E_WORK/run/cart.bin" "$E2E_WORK/run/zorvicrom.bin" full/
    (
        cd full || exit 1
        printf 'old picture' >out.png
        printf 'old shot' >shot.png
        printf 'old sound' >out.wav
        printf '2 png shot.png\n' >keys.txt
        dd if=/dev/zero of=filler bs=1k count=64 2>/dev/null  # fills what is left
        timeout 60 "$ZORVIC_BIN" cart.bin -headless -frames=200 -png=out.png -wav=out.wav -input=keys.txt \
            </dev/null >"$OUT" 2>"$ERR"
    )
    ZRC=$?
    sanitizer_clean
    [ "$ZRC" -eq 1 ] || fail "full disk: exit status $ZRC, expected 1"
    for f in out.png:"old picture" shot.png:"old shot" out.wav:"old sound"; do
        [ "$(cat "full/${f%%:*}")" = "${f#*:}" ] || fail "full disk: ${f%%:*} was not kept"
    done
    grep -qF -- "-png=out.png: cannot write out.png: No space left on device" "$ERR" || fail "full disk: no -png message"
    grep -qF -- "-wav=out.wav: cannot write out.wav: No space left on device" "$ERR" || fail "full disk: no -wav message"
    grep -qF -- "keys.txt:1: cannot write shot.png: No space left on device" "$OUT" || fail "full disk: no shot message"
    [ -z "$(find full -name '*.tmp[0-9]*')" ] || fail "full disk: a temporary file was left"
    umount full
    pass "full disk: old files kept, each failure said, status 1"
else
    echo "SKIP: the full-disk case needs root to mount a 64 KB tmpfs; not run"
fi

# 5. F12 from ten runs side by side in one folder, two screenshots each:
# twenty files, twenty different numbers, every one a whole picture.
mkdir shots
cp cart.bin zorvicrom.bin shots/
printf '1 press F12\n2 release F12\n3 press F12\n4 release F12\n5 end\n' >shots/keys.txt
pids=()
for i in $(seq 1 10); do
    (cd shots && exec "$ZORVIC_BIN" cart.bin -headless -input=keys.txt </dev/null >"out-$i.txt" 2>"err-$i.txt") &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fail "F12: a run ended with status $?"; done
cat shots/err-*.txt >"$ERR"
sanitizer_clean
saved=$(cat shots/out-*.txt | grep -c '^Screenshot saved to ')
[ "$saved" -eq 20 ] || fail "F12: $saved screenshots reported, expected 20"
distinct=$(cat shots/out-*.txt | sed -n 's/^Screenshot saved to //p' | sort -u | wc -l)
[ "$distinct" -eq 20 ] || fail "F12: $distinct different names reported for 20 screenshots"
files=$(find shots -name 'zorvic-*.png' | wc -l)
[ "$files" -eq 20 ] || fail "F12: $files files for 20 screenshots"
for f in shots/zorvic-*.png; do
    [ "$(identify -format %wx%h "$f")" = 320x200 ] || fail "F12: $f is not a whole picture"
done
[ -z "$(find shots -name '*.tmp[0-9]*')" ] || fail "F12: a temporary file was left"
pass "F12 from 10 parallel runs: 20 screenshots, 20 numbers"

# 6. Standard output going away: a pipe whose reader has gone. The run goes
# on to its end, both files are completed, no temporary is left, and the
# message gives the reason; the status is 1, not a death by SIGPIPE.
timeout 60 "$ZORVIC_BIN" cart.bin -headless -frames=100 -png=good.png -wav=good.wav </dev/null >"$OUT" 2>"$ERR"
[ $? -eq 0 ] || fail "closed pipe: the run to compare with failed"
rm -f out.png out.wav
python3 - "$ZORVIC_BIN" "$ERR" <<'PY'
import os, subprocess, sys
read_end, write_end = os.pipe()
os.close(read_end)
with open(sys.argv[2], "wb") as err:
    done = subprocess.run([sys.argv[1], "cart.bin", "-headless", "-frames=100", "-png=out.png", "-wav=out.wav"],
                          stdin=subprocess.DEVNULL, stdout=write_end, stderr=err, timeout=60)
sys.exit(done.returncode if done.returncode >= 0 else 128 - done.returncode)
PY
ZRC=$?
sanitizer_clean
[ "$ZRC" -eq 1 ] || fail "closed pipe: exit status $ZRC, expected 1"
grep -qxF "Could not write to standard output: Broken pipe" "$ERR" || fail "closed pipe: no message with the reason"
cmp -s out.png good.png || fail "closed pipe: the picture is not the one a run with its output gives"
cmp -s out.wav good.wav || fail "closed pipe: the sound is not the one a run with its output gives"
no_temporary || fail "closed pipe: a temporary file was left"
pass "standard output closed: files completed, status 1, the reason given"

if test -c /dev/full; then
    timeout 60 "$ZORVIC_BIN" cart.bin -headless -frames=10 </dev/null >/dev/full 2>"$ERR"
    ZRC=$?
    sanitizer_clean
    [ "$ZRC" -eq 1 ] || fail "stdout on /dev/full: exit status $ZRC"
    grep -qxF "Could not write to standard output: No space left on device" "$ERR" ||
        fail "stdout on /dev/full: $(cat "$ERR")"
    pass "standard output on /dev/full: the real reason"
fi
