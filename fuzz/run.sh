#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs every one of them, side by side,
# on a seed corpus made from the frames of the test tables; prints the executions of each.
#
#   fuzz/run.sh MINUTES     every target for MINUTES minutes (e.g. 10 or 0.5); what they find
#                           that is new stays in build-fuzz/fuzz/corpus/<target> for the next run
#   fuzz/run.sh --runs N    every target for N inputs on a fresh corpus: the brief run of test.sh
#
# Without clang or libFuzzer it says so and succeeds. A target that finds an input breaking one of
# its properties (or crashing) fails the run; the input is kept in build-fuzz/fuzz/artifacts/ and
# `build-fuzz/fuzz/bin/<target> <input>` replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: fuzz/run.sh MINUTES | --runs N" >&2
    exit 2
}
[ $# -ge 1 ] || usage
fresh_corpus=false
if [ "$1" = "--runs" ]; then
    [ $# -eq 2 ] && [[ $2 =~ ^[0-9]+$ ]] || usage
    limit=(-runs="$2")
    fresh_corpus=true
else
    [ $# -eq 1 ] && [[ $1 =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage
    limit=(-max_total_time="$(awk -v m="$1" 'BEGIN { printf "%d", m * 60 + 0.5 }')")
fi

cxx=${MV48T_FUZZ_CXX:-clang++}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$scratch/probe.cpp"
if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "fuzz: skipped: no $cxx (Debian: apt-get install clang libclang-rt-dev)"
    exit 0
fi
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$scratch/probe.cpp" -o "$scratch/probe" 2>/dev/null; then
    echo "fuzz: skipped: $cxx cannot link libFuzzer (Debian: apt-get install libclang-rt-dev)"
    exit 0
fi

build=build-fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
        -DMV48T_FUZZ=ON -DMV48T_TESTS=OFF -DMV48T_WERROR=ON >/dev/null
fi
cmake --build "$build" --target mv48t_fuzz

seeds=$build/fuzz/seeds
rm -rf "$seeds"
fuzz/seeds.sh "$seeds"
mkdir -p "$build/fuzz/artifacts"

targets=("$build"/fuzz/bin/*)
for target in "${targets[@]}"; do
    name=$(basename "$target")
    corpus=$build/fuzz/corpus/$name
    $fresh_corpus && corpus=$scratch/corpus-$name
    mkdir -p "$corpus"
    # The frames of the tests for every target, and the seeds in the target's own input form.
    seed_dirs=("$seeds/common")
    [ -d "$seeds/$name" ] && seed_dirs+=("$seeds/$name")
    (
        status=0
        "$target" "${limit[@]}" -max_len=1024 -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$build/fuzz/artifacts/$name-" "$corpus" "${seed_dirs[@]}" >"$scratch/$name.log" 2>&1 || status=$?
        echo $status >"$scratch/$name.status"
    ) &
done
wait

failed=0
for target in "${targets[@]}"; do
    name=$(basename "$target")
    executions=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$scratch/$name.log")
    if [ "$(cat "$scratch/$name.status")" = 0 ]; then
        printf 'fuzz: %-14s %12s executions, corpus of %s inputs\n' "$name" "${executions:-?}" \
            "$(find "$build/fuzz/corpus/$name" "$scratch/corpus-$name" -type f 2>/dev/null | wc -l)"
    else
        echo "fuzz: $name FAILED after ${executions:-?} executions:"
        grep -vE '^(#[0-9]+|INFO:)' "$scratch/$name.log" | head -40
        failed=1
    fi
done
exit $failed
