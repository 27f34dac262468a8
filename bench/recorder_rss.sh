#!/usr/bin/env bash
# The recorder's memory and CPU cost: the main window and the recorder's window on the simulated
# module, on virtual time (no waiting), at a 1 s period with a CSV recording, for 100,000 samples
# after a warm-up that fills the chart's hour. Prints the resident memory before and after, and
# the CPU time per sample; fails when the memory grew by 5 MiB or more.
#
#   bench/recorder_rss.sh [build dir] [samples]      default build/ (absolute, or relative to the
#                                                    repository) and 100000
#
# Use a build without sanitizers: their shadow memory and quarantine make the figures meaningless.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
build_dir=$(realpath -m "${1:-build}")
samples=${2:-100000}
configure_and_build "$build_dir"
cmake --build "$build_dir" --target recorder_bench >/dev/null
if grep -qx 'MV48T_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt"; then
    echo "$build_dir is built with sanitizers: the figures would not be the tool's" >&2
    exit 1
fi
QT_QPA_PLATFORM=offscreen "$build_dir/bench/recorder_bench" "$samples"
