#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang++, coverage, address and
# undefined-behaviour sanitizers) and runs each one for FUZZ_SECONDS seconds
# (default 300), all at the same time, each on FUZZ_WORKERS processes
# (libFuzzer's -fork; default: the cores shared out among the targets). Fails
# when any target finds a crash, a hang or a leak; the input that did it is
# kept and its reproducer printed. A table gives each target's executions,
# executions per second, and the coverage its corpus reaches (edges, counted
# by one more pass over the corpus, alike with and without -fork).
#
#   FUZZ_SECONDS=600 scripts/fuzz.sh               every target, 10 minutes each
#   FUZZ_WORKERS=4 scripts/fuzz.sh fuzz_machine     one target on four cores
#   scripts/fuzz.sh fuzz_debugger fuzz_args         only these
#
# The corpus each target grows is kept in build-fuzz/corpus/<target> and
# reused by the next run; the seeds (fuzz/corpus/<name>, the project's ROM
# sources and assembled ROMs) are laid out anew each time.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz}
RUN_SECONDS=${FUZZ_SECONDS:-300}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
ALL_TARGETS=(fuzz_machine fuzz_debugger fuzz_symbols fuzz_timeline fuzz_asm fuzz_args fuzz_state)
if [ $# -gt 0 ]; then TARGETS=("$@"); else TARGETS=("${ALL_TARGETS[@]}"); fi
WORKERS=${FUZZ_WORKERS:-$(( JOBS / ${#TARGETS[@]} > 1 ? JOBS / ${#TARGETS[@]} : 1 ))}

for t in "${TARGETS[@]}"; do
    case " ${ALL_TARGETS[*]} " in *" $t "*) ;; *) echo "fuzz.sh: unknown target $t" >&2; exit 2 ;; esac
done

# --- build -----------------------------------------------------------------
if [ -f "$BUILD/CMakeCache.txt" ] && ! grep -q '^ZORVIC_FUZZ:[A-Z]*=ON' "$BUILD/CMakeCache.txt"; then
    echo "fuzz.sh: $BUILD is not a fuzz build; remove it first" >&2
    exit 2
fi
mkdir -p "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZORVIC_FUZZ=ON -DZORVIC_E2E=OFF >"$BUILD/configure.log" 2>&1 || {
    cat "$BUILD/configure.log" >&2
    exit 1
}
# The ROMs give the seeds. The assembler that builds them is instrumented too;
# its leaks at exit are no fault of the ROMs.
build_targets=("${TARGETS[@]}")
if grep -q '^roms:' <(cmake --build "$BUILD" --target help 2>/dev/null | sed 's/^\.\.\. //; s/ .*//; s/$/:/'); then
    build_targets+=(roms)
fi
ASAN_OPTIONS=detect_leaks=0 cmake --build "$BUILD" -j "$JOBS" --target "${build_targets[@]}"

# --- seeds -----------------------------------------------------------------
SEEDS=$BUILD/seeds
rm -rf "$SEEDS"
for t in "${ALL_TARGETS[@]}"; do
    mkdir -p "$SEEDS/$t" "$BUILD/corpus/$t"
    src=$ROOT/fuzz/corpus/${t#fuzz_}
    if [ -d "$src" ]; then cp "$src"/* "$SEEDS/$t"/ 2>/dev/null || true; fi
done

# Machine inputs: a 6-byte header (see fuzz/fuzz_machine.cpp), the BIOS, the
# cartridge. Three seeds per assembled cartridge, one run in blocks only, one
# checked against the stepped run and one looked at with the debugger's runs,
# and the BIOS alone in each cartridge size.
ROMS=$BUILD/roms
bios=$ROMS/zorvicrom.bin
# A file's length in two bytes, low byte first.
len16() { local n; n=$(stat -c %s "$1"); printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8)))"; }
machine_seed() {  # FLAGS BIOS CART OUT
    { printf "\\x$1\\x00\\x01\\x02"; len16 "$2"; cat "$2" "$3"; } >"$4"
}
if [ -f "$bios" ]; then
    n=0
    while IFS= read -r cart; do
        n=$((n + 1))
        machine_seed 03 "$bios" "$cart" "$SEEDS/fuzz_machine/rom$n-$(basename "$cart")"
        machine_seed 83 "$bios" "$cart" "$SEEDS/fuzz_machine/rom$n-stepped-$(basename "$cart")"
        machine_seed c3 "$bios" "$cart" "$SEEDS/fuzz_machine/rom$n-runs-$(basename "$cart")"
    done < <(find "$ROMS" -name '*.bin' ! -name zorvicrom.bin | sort)
    empty=$(mktemp)
    machine_seed 00 "$bios" "$empty" "$SEEDS/fuzz_machine/bios-2k"
    machine_seed 08 "$bios" "$empty" "$SEEDS/fuzz_machine/bios-4k"
    machine_seed 0b "$bios" "$empty" "$SEEDS/fuzz_machine/bios-8k"
    machine_seed 8b "$bios" "$empty" "$SEEDS/fuzz_machine/bios-8k-stepped"
    rm -f "$empty"
fi
printf '\x00\x00\x01\x02\x00\x00' >"$SEEDS/fuzz_machine/empty-images"

# Symbol inputs: a 2-byte length (low byte first), a symbol file, a debugger
# script. Every symbol file (the hand-made ones in fuzz/corpus/symbol-parts
# and those the assembler wrote for the ROMs) with every script there.
while IFS= read -r sym; do
    for script in "$ROOT"/fuzz/corpus/symbol-parts/*.script; do
        { len16 "$sym"; cat "$sym" "$script"; } \
            >"$SEEDS/fuzz_symbols/$(basename "$sym" .sym)-$(basename "$script" .script)"
    done
done < <(find "$ROOT/fuzz/corpus/symbol-parts" "$ROMS" -name '*.sym' 2>/dev/null | sort)

# Assembler inputs: an options byte (0: plain image), then a source. The time
# an input takes grows with its length, so inputs are kept short (ASM_MAX_LEN)
# and a source longer than that is cut, at line ends, into seeds that each
# fit: every line still reaches the fuzzer, and the short sources assemble
# whole.
ASM_MAX_LEN=4096
asm_seed() {  # SOURCE OUT-PREFIX
    local parts part
    parts=$(mktemp -d)
    split -C $((ASM_MAX_LEN - 1)) "$1" "$parts/"
    for part in "$parts"/*; do { printf '\x00'; cat "$part"; } >"$2-$(basename "$part")"; done
    rm -rf "$parts"
}
while IFS= read -r asm; do
    asm_seed "$asm" "$SEEDS/fuzz_asm/$(basename "$(dirname "$asm")")-$(basename "$asm")"
done < <(find "$ROOT/roms" "$ROOT/fuzz/corpus/asm" -name '*.asm' -o -name '*.inc' 2>/dev/null | sort)

# --- run -------------------------------------------------------------------
declare -A MAX_LEN=([fuzz_machine]=10240 [fuzz_debugger]=12000 [fuzz_symbols]=12000 [fuzz_timeline]=8192
                   [fuzz_asm]=$ASM_MAX_LEN [fuzz_args]=4096 [fuzz_state]=4096)
declare -A DICT=([fuzz_debugger]=debugger [fuzz_symbols]=debugger [fuzz_timeline]=timeline [fuzz_asm]=asm
                 [fuzz_args]=args)
LOGS=$BUILD/logs
ARTIFACTS=$BUILD/artifacts
# Artifacts of an earlier run would be taken for findings of this one.
rm -rf "$ARTIFACTS"
mkdir -p "$LOGS" "$ARTIFACTS"

# The debugger and the disassembler print a line per instruction; checking
# every printf argument list costs the fuzzers three quarters of their speed,
# and the formats are fixed strings with integer arguments.
export ASAN_OPTIONS=${ASAN_OPTIONS:-check_printf=0}
# Each input is written to files the loaders read back: on a memory file
# system that costs a tenth of what it costs on a disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

echo "Fuzzing ${TARGETS[*]} for ${RUN_SECONDS}s each on $WORKERS worker(s) each (logs in $LOGS)"
declare -A PIDS
START=$(date +%s)
for t in "${TARGETS[@]}"; do
    args=(-max_total_time="$RUN_SECONDS" -max_len="${MAX_LEN[$t]}" -timeout=30 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix="$ARTIFACTS/$t-"
          # "pvideo" writes to standard error; the fuzzer's reports survive
          -close_fd_mask=2)
    if [ -n "${DICT[$t]:-}" ]; then args+=(-dict="$ROOT/fuzz/dict/${DICT[$t]}.dict"); fi
    if [ "$WORKERS" -gt 1 ]; then args+=(-fork="$WORKERS"); fi
    "$BUILD/fuzz/$t" "${args[@]}" "$BUILD/corpus/$t" "$SEEDS/$t" >"$LOGS/$t.log" 2>&1 &
    PIDS[$t]=$!
done

failed=0
printf '%-14s %8s %8s %12s %9s %9s %8s  %s\n' target seconds workers executions exec/s coverage corpus result
declare -A RESULT SECS
for t in "${TARGETS[@]}"; do
    if wait "${PIDS[$t]}"; then RESULT[$t]=ok; else RESULT[$t]="FAILED (status $?)"; failed=1; fi
    SECS[$t]=$(( $(date +%s) - START ))
done
for t in "${TARGETS[@]}"; do
    result=${RESULT[$t]}
    secs=${SECS[$t]}
    # The last status line, "#N DONE ..." or, with -fork, "#N: ...".
    last=$(grep -E '^#[0-9]+:?[[:space:]].*cov: [0-9]+' "$LOGS/$t.log" | tail -n 1 || true)
    execs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
    cov=$("$BUILD/fuzz/$t" -runs=0 -close_fd_mask=2 "$BUILD/corpus/$t" 2>&1 |
          sed -n -E 's/^#[0-9]+[[:space:]]+INITED cov: ([0-9]+).*/\1/p' | tail -n 1 || true)
    rate=?
    if [ -n "$execs" ] && [ "$secs" -gt 0 ]; then rate=$(( execs / secs )); fi
    units=$(find "$BUILD/corpus/$t" -type f | wc -l)
    printf '%-14s %8s %8s %12s %9s %9s %8s  %s\n' "$t" "$secs" "$WORKERS" "${execs:-?}" "$rate" "${cov:-?}" "$units" \
        "$result"
done

if [ "$failed" -ne 0 ]; then
    for t in "${TARGETS[@]}"; do
        if grep -qE '^==[0-9]+==ERROR|^SUMMARY:|deadly signal|ALARM|out-of-memory|Test unit written' "$LOGS/$t.log"; then
            echo "--- $t ($LOGS/$t.log) ---" >&2
            grep -E -A 12 '^==[0-9]+==ERROR|ALARM: working on|out-of-memory' "$LOGS/$t.log" | head -n 40 >&2 || true
            grep -E '^SUMMARY:|Test unit written' "$LOGS/$t.log" >&2 || true
        fi
    done
    echo "Reproduce with: $BUILD/fuzz/<target> <artifact file> (artifacts in $ARTIFACTS)" >&2
    exit 1
fi
