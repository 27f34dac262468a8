#!/usr/bin/env bash
# check_configure.sh <cmake> <project dir> <work dir>: configures the small project once per
# case; the Qt-free check must pass the clean case and stop every case that brings Qt in,
# naming the chain.
set -uo pipefail
cmake=$1
project=$2
work=$3
failures=0

# case name, expected result, text the output must contain
cases=(
    "clean|pass|"
    "direct|fail|pure links Qt6::Core"
    "indirect|fail|pure -> helper links Qt6::Widgets"
    "private-of-static|fail|pure -> helper links Qt6::Core"
    "library-file|fail|pure links /usr/lib/libQt6Core.so.6"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name expected mentions <<<"$entry"
    rm -rf "$work/$name"
    output=$("$cmake" -S "$project" -B "$work/$name" -DCASE="$name" 2>&1)
    status=$?
    if [ "$expected" = pass ] && [ $status -ne 0 ]; then
        echo "case $name: the check stopped a configuration without Qt:" >&2
        echo "$output" >&2
        failures=$((failures + 1))
    elif [ "$expected" = fail ] && [ $status -eq 0 ]; then
        echo "case $name: the check let Qt through" >&2
        failures=$((failures + 1))
    elif [ -n "$mentions" ] && ! grep -qF "$mentions" <<<"$output"; then
        echo "case $name: the message does not say \"$mentions\":" >&2
        echo "$output" >&2
        failures=$((failures + 1))
    else
        echo "case $name: $expected, as it should"
    fi
done
exit $((failures > 0))
