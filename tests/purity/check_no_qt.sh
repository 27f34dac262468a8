#!/usr/bin/env bash
# check_no_qt.sh <program>: runs the program, then fails when the dynamic loader would load any
# Qt library for it.
set -uo pipefail
program=$1

if ! "$program"; then
    echo "$program failed" >&2
    exit 1
fi
libs=$(ldd "$program") || { echo "ldd failed on $program" >&2; exit 1; }
if grep -i 'libQt' <<<"$libs"; then
    echo "$program, built from the Qt-free libraries, loads Qt (above)" >&2
    exit 1
fi
echo "$program loads no Qt library:"
echo "$libs"
