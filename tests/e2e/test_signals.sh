#!/usr/bin/env bash
# Termination signals on a pseudo-terminal (tests/e2e/signals.py): SIGINT
# stops a debugger command and the prompt comes back; SIGTERM, SIGHUP and
# SIGINT elsewhere end the program with status 128 + the signal's number; the
# terminal settings are those before the start; an ignored SIGINT stays so.
source "$(dirname "$0")/lib.sh"

e2e_start_x
e2e_workdir
# JMP $400 for ever: "run bad" never reaches its address.
printf '\x84\x00' >loop.bin
python3 "$ZORVIC_SOURCE/tests/e2e/signals.py" "$ZORVIC_BIN" loop.bin || fail "signal cases failed"
