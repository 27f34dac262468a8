#!/usr/bin/env bash
# Checks the tree's C++ against .clang-format (clang-format 14) and .clang-tidy (clang-tidy 14);
# exits non-zero on any finding.
#
#   scripts/lint.sh [BUILD_DIR]   BUILD_DIR holds compile_commands.json (default: build; it is
#                                 configured when it has none). JOBS sets the parallel runs.
#   scripts/lint.sh --format      only the clang-format check (seconds; test.sh runs it)
set -euo pipefail
cd "$(dirname "$0")/.."

format_only=false
if [ "${1:-}" = "--format" ]; then
    format_only=true
    shift
fi
build=${1:-build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
clang_format=${CLANG_FORMAT:-clang-format-14}
clang_tidy=${CLANG_TIDY:-clang-tidy-14}
run_clang_tidy=${RUN_CLANG_TIDY:-run-clang-tidy-14}
status=0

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

if $format_only; then
    exit "$status"
fi

if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
echo "== clang-tidy: the translation units of src/, sim/ and tests/ in $build/compile_commands.json"
# Only the tree's own sources: the build directory's generated units (moc) are Qt's.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
tidy_status=0
"$run_clang_tidy" -clang-tidy-binary "$(command -v "$clang_tidy")" -p "$build" -j "$jobs" -quiet \
    "^$PWD/(src|sim|tests)/" >"$log" 2>&1 || tidy_status=$?
# Keep the findings, leave out the colours and the per-file chatter.
sed -E 's/\x1b\[[0-9;]*m//g' "$log" \
    | grep -v -E '^[^ ]*clang-tidy[^ ]* |^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter=|^Error while processing|^$' \
    || true
if [ "$tidy_status" -ne 0 ]; then
    echo "clang-tidy: findings above"
    status=1
fi

exit "$status"
