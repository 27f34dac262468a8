#!/usr/bin/env bash
# Checks the tree's C++ against .clang-format (clang-format 14) and .clang-tidy (clang-tidy 14);
# exits non-zero on any finding.
#
#   scripts/lint.sh [BUILD_DIR]         both; BUILD_DIR holds compile_commands.json (default: build;
#                                       it is configured when it has none)
#   scripts/lint.sh --format            only the clang-format check (seconds)
#   scripts/lint.sh --tidy [BUILD_DIR]  only the clang-tidy check (scripts/tidy.py: every core, and
#                                       only the units changed since their last clean check)
set -euo pipefail
cd "$(dirname "$0")/.."

format=true
tidy=true
case "${1:-}" in
--format) tidy=false; shift ;;
--tidy) format=false; shift ;;
esac
build=${1:-build}
clang_format=${CLANG_FORMAT:-clang-format-14}
status=0

if $format; then
    mapfile -t sources < <(find src sim tests fuzz bench -name '*.h' -o -name '*.cpp' | sort)
    echo "== clang-format: ${#sources[@]} files"
    unformatted=0
    for file in "${sources[@]}"; do
        if ! "$clang_format" --dry-run -Werror "$file" 2>/dev/null; then
            echo "needs formatting: $file"
            unformatted=$((unformatted + 1))
        fi
    done
    if [ "$unformatted" -gt 0 ]; then
        echo "clang-format: $unformatted files need formatting ($clang_format -i FILE shows how)"
        status=1
    fi
fi

if $tidy; then
    if [ ! -f "$build/compile_commands.json" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
    fi
    echo "== clang-tidy: the translation units of src/, sim/ and tests/ in $build/compile_commands.json"
    python3 scripts/tidy.py "$build" || status=1
fi

exit "$status"
