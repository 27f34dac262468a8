#!/usr/bin/env bash
# Sets up what is missing, builds the tool and runs every test, builds it once more as the package
# is built (Release, with Debian's hardening flags) to keep that build free of warnings, builds and
# runs the tests once more with AddressSanitizer and UndefinedBehaviorSanitizer, and runs each fuzz
# target briefly. clang-tidy checks the sources in between, against the Debug build's compile
# commands; it keeps a clean result per translation unit in build/, so that a second run checks only
# what changed.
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

echo "== the sources against .clang-tidy"
scripts/lint.sh --tidy build

echo "== build-rel/: the Release build with the package's hardening flags, every warning an error (build only)"
configure_and_build build-rel -DCMAKE_BUILD_TYPE=Release -DMV48T_HARDENING=ON -DMV48T_WERROR=ON

echo "== build-mingw/: the libraries without Qt cross-compiled for Windows"
packaging/windows/check-mingw.sh build-mingw

echo "== build-asan/: build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
configure_and_build build-asan -DMV48T_WERROR=ON -DMV48T_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== build-fuzz/: every fuzz target for a fixed number of inputs"
fuzz/run.sh --runs 30000

echo "All tests passed."
