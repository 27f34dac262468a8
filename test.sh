#!/usr/bin/env bash
# Sets up what is missing, builds the tool and runs every test, then builds and runs the tests
# once more with AddressSanitizer and UndefinedBehaviorSanitizer, and runs each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

echo "== the sources against .clang-format"
scripts/lint.sh --format

echo "== build/: build and test"
configure_and_build build -DMV48T_WERROR=ON
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build-mingw/: the libraries without Qt cross-compiled for Windows"
packaging/windows/check-mingw.sh build-mingw

echo "== build-asan/: build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
configure_and_build build-asan -DMV48T_WERROR=ON -DMV48T_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== build-fuzz/: every fuzz target for a fixed number of inputs"
fuzz/run.sh --runs 30000

echo "All tests passed."
