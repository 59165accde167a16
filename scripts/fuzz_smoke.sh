#!/usr/bin/env bash
# A short run of every fuzz target (FUZZ_SMOKE_SECONDS, default 20 seconds
# each, all at once) for `make test`: fails when any finds a crash.
set -euo pipefail
export FUZZ_SECONDS=${FUZZ_SMOKE_SECONDS:-20}
# One process per target: a smoke run is about the code, not the depth.
export FUZZ_WORKERS=${FUZZ_SMOKE_WORKERS:-1}
exec "$(dirname "$0")/fuzz.sh" "$@"
