#!/usr/bin/env bash
# The recorder's memory and CPU cost, two ways:
#
# 1. On virtual time (no waiting): the main window and the recorder's window (offscreen, with a CSV
#    recording) on the simulated module in-process, at a 1 s period, for SAMPLES samples after a
#    warm-up that fills the chart's hour. Prints the resident memory before and after and the CPU
#    time per sample (getrusage); fails when the memory grew by 5 MiB or more.
# 2. In real time, as it is used: the main window on mv48t-sim over a pseudo-terminal under Xvfb,
#    idle with the port open for SECONDS, then with the recorder at a
#    1 s period for as long. Prints the recorder's CPU time per sample beyond what the idle window
#    spent in that time, and the memory it adds to the window without it.
#
#   bench/recorder_rss.sh [build dir] [samples] [seconds]   default build/ (absolute, or relative to
#                                                           the repository), 100000 and 60
#
# Use a build without sanitizers, Release for the README's figures: sanitizers' shadow memory and
# quarantine make the figures meaningless.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/simulator.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" xvfb xauth
build_dir=$(realpath -m "${1:-build}")
samples=${2:-100000}
seconds=${3:-60}
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target recorder_bench recorder_realtime mv48t-sim >/dev/null
if grep -qx 'MV48T_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt"; then
    echo "$build_dir is built with sanitizers: the figures would not be the tool's" >&2
    exit 1
fi

echo "== on virtual time"
QT_QPA_PLATFORM=offscreen "$build_dir/bench/recorder_bench" "$samples"

echo "== in real time, under Xvfb"
work=$(mktemp -d -t mv48t-recorder.XXXXXX)
cleanup() {
    stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
start_simulator "$build_dir" "$work"
LANG=C.UTF-8 xvfb-run -a -s '-screen 0 1024x768x24' "$build_dir/bench/recorder_realtime" "$work/mv48t-sim" "$seconds"
