#!/usr/bin/env bash
# Builds and runs the headless performance benchmark of a build directory:
#   scripts/bench.sh [BUILD_DIR]     (default: build)
# Prints one table: whole frames, the CPU alone, presentation, allocations,
# peak memory, the frame hash, and the targets met or missed. Extra arguments
# after the build directory go to the benchmark (--hash-only, --picture F).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${1:-build}"
shift || true

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" --target zorvic_bench -j "$(nproc 2>/dev/null || echo 2)"

type=$(sed -n 's/^CMAKE_BUILD_TYPE:[^=]*=//p' "$BUILD/CMakeCache.txt")
sanitize=$(sed -n 's/^ZORVIC_SANITIZE:[^=]*=//p' "$BUILD/CMakeCache.txt")
echo "build: $BUILD (${type:-no build type}${sanitize:+, sanitizers $sanitize})"
if [ "$type" = "Debug" ] || [ "$sanitize" = "ON" ]; then
  echo "note: a Debug or sanitizer build is far slower than the targets assume"
fi
exec "$BUILD/bench/zorvic_bench" --roms "$BUILD/roms" "$@"
