#!/usr/bin/env bash
# check_no_qt.sh <program> [<argument>...]: runs the program with the arguments, then fails when
# the dynamic loader would load any Qt library for it.
set -uo pipefail
program=$1

if ! "$@"; then
    echo "$program failed" >&2
    exit 1
fi
libs=$(ldd "$program") || { echo "ldd failed on $program" >&2; exit 1; }
if grep -i 'libQt' <<<"$libs"; then
    echo "$program, built to link no Qt, loads Qt (above)" >&2
    exit 1
fi
echo "$program loads no Qt library:"
echo "$libs"
