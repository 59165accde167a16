#!/usr/bin/env bash
# The whole suite under load, to find tests that share something or that
# wait on time instead of a condition: copy 1 (the build in BUILD, default
# build/) runs `ctest -j $(nproc)` ROUNDS times in a row (default 20) while
# copies 2 and 3, each a build folder of its own (build-stress/copy2, copy3,
# so no two copies share a test's work folder), run the same suite over and
# over until copy 1 is done. Prints the rounds and the failures of each copy
# and the tests that failed; the status is 1 when any round of any copy
# failed.
#
#   scripts/stress.sh            20 rounds
#   scripts/stress.sh 5          5 rounds
#   STRESS_JOBS=8 scripts/stress.sh   ctest -j 8 in each copy
#
# The logs of every round are kept in build-stress/logs/copyN-roundM.log.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROUNDS=${1:-${STRESS_ROUNDS:-20}}
JOBS=${STRESS_JOBS:-$(nproc 2>/dev/null || echo 2)}
BUILD=${BUILD:-build}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
STRESS=$ROOT/build-stress
LOGS=$STRESS/logs
case "$ROUNDS" in '' | *[!0-9]* | 0) echo "stress.sh: ROUNDS must be a positive number" >&2; exit 2 ;; esac

# --- builds ------------------------------------------------------------------
# The copies are built from the same source as copy 1 and configured alike.
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
COPIES=("$BUILD" "$STRESS/copy2" "$STRESS/copy3")
mkdir -p "$STRESS"
for b in "${COPIES[@]}"; do
    [ -f "$b/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    echo "building $b"
    cmake --build "$b" -j "$JOBS" >"$STRESS/build-$(basename "$b").log" 2>&1 || {
        tail -n 30 "$STRESS/build-$(basename "$b").log" >&2
        exit 1
    }
done
rm -rf "$LOGS"
mkdir -p "$LOGS"
DONE=$LOGS/copy1.done

# One copy: ctest in build folder $2, round after round, until $3 rounds are
# run (copy 1) or copy 1 is done (the others). One line per round in
# $LOGS/copyN.rounds: the round, its status, the tests that failed.
run_copy() {  # N BUILD ROUNDS|0
    local n=$1 b=$2 rounds=$3 round=0 log status failed
    while :; do
        if [ "$rounds" -gt 0 ]; then
            [ "$round" -lt "$rounds" ] || break
        else
            [ ! -e "$DONE" ] || break
        fi
        round=$((round + 1))
        log=$LOGS/copy$n-round$round.log
        status=0
        (cd "$b" && ctest -j "$JOBS" --output-on-failure) >"$log" 2>&1 || status=$?
        failed=$(sed -n -E 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p' "$log" | tr '\n' ' ')
        echo "$round $status $failed" >>"$LOGS/copy$n.rounds"
        echo "copy $n round $round: $([ "$status" -eq 0 ] && echo ok || echo "FAILED: $failed")"
    done
    [ "$rounds" -eq 0 ] || touch "$DONE"
}

echo "copy 1 ($BUILD): $ROUNDS rounds of ctest -j $JOBS; copies 2 and 3 run alongside until it is done"
START=$(date +%s)
run_copy 1 "${COPIES[0]}" "$ROUNDS" &
pids=($!)
run_copy 2 "${COPIES[1]}" 0 &
pids+=($!)
run_copy 3 "${COPIES[2]}" 0 &
pids+=($!)
wait "${pids[@]}"

echo
echo "after $(( $(date +%s) - START )) s, ctest -j $JOBS in each copy:"
printf '%-6s %-40s %7s %9s  %s\n' copy build rounds failures "failed tests (times)"
bad=0
for n in 1 2 3; do
    f=$LOGS/copy$n.rounds
    rounds=$(wc -l <"$f")
    failures=$(awk '$2 != 0' "$f" | wc -l)
    tests=$(cut -d' ' -f3- "$f" | tr ' ' '\n' | sed '/^$/d' | sort | uniq -c | awk '{ printf "%s (%d) ", $2, $1 }')
    printf '%-6s %-40s %7s %9s  %s\n' "$n" "${COPIES[$((n - 1))]#"$ROOT"/}" "$rounds" "$failures" "${tests:--}"
    [ "$failures" -eq 0 ] || bad=1
done
exit "$bad"
