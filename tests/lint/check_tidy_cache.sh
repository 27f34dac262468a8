#!/usr/bin/env bash
# scripts/tidy.py keeps the units it found clean: on a tree of two sources in a temporary folder,
# a clean unit is checked once, a finding fails every run until it is mended, and a change to an
# included header, to a NOLINT comment, to the compile command or to .clang-tidy checks it again.
#   check_tidy_cache.sh SCRIPT     (exits 77, skipped, without clang-tidy-14 and clang++-14)
set -euo pipefail
script=$1
command -v clang-tidy-14 >/dev/null && command -v clang++-14 >/dev/null || exit 77

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/src" "$tree/build"
cp "$script" "$tree/scripts/tidy.py"
cat >"$tree/.clang-tidy" <<'CONFIG'
Checks: '-*,modernize-use-nullptr'
WarningsAsErrors: '*'
HeaderFilterRegex: '/src/'
CONFIG
printf 'inline int* none() { return nullptr; }\n' >"$tree/src/none.h"
printf '#include "none.h"\nint* first() { return none(); }\n' >"$tree/src/a.cpp"
printf 'int two() { return 2; }\n' >"$tree/src/b.cpp"
commands() { # the compile commands, with $1 among a.cpp's flags
    cat >"$tree/build/compile_commands.json" <<JSON
[{"directory": "$tree/build", "command": "c++ -std=c++20 $1 -c $tree/src/a.cpp -o a.o", "file": "$tree/src/a.cpp"},
 {"directory": "$tree/build", "command": "c++ -std=c++20 -c $tree/src/b.cpp -o b.o", "file": "$tree/src/b.cpp"}]
JSON
}
commands ""

failures=0
# expect WHAT STATUS CHECKED: a run exits with STATUS, having run clang-tidy on CHECKED units.
expect() {
    local status=0 output
    output=$(JOBS=2 python3 "$tree/scripts/tidy.py" "$tree/build" 2>&1) || status=$?
    if [ "$status" -ne "$2" ] || ! grep -q "units, $3 checked" <<<"$output"; then
        echo "FAIL: $1: expected status $2 and $3 units checked, got status $status:"
        echo "$output"
        failures=$((failures + 1))
    fi
}

expect "the first run" 0 2
expect "a second run" 0 0
sed -i 's/nullptr/0/' "$tree/src/none.h"
expect "a finding in an included header" 1 1
expect "the finding once more" 1 1
sed -i 's|0; }|0; } // NOLINT|' "$tree/src/none.h"
expect "the finding silenced" 0 1
sed -i 's| // NOLINT||' "$tree/src/none.h"
expect "its NOLINT taken away" 1 1
sed -i 's/0;/nullptr;/' "$tree/src/none.h"
expect "the finding mended" 0 1
commands "-DONE=1"
expect "a changed compile command" 0 1
sed -i 's/modernize-use-nullptr/&,misc-unused-parameters/' "$tree/.clang-tidy"
expect "a changed .clang-tidy" 0 2
expect "the last run again" 0 0
exit $((failures > 0))
