#!/usr/bin/env bash
# The read-all of "参数配置" against mv48t-sim at 9600 bit/s on a pseudo-terminal, in real time:
# its time against the line time of its frames, and the main window's responsiveness while it runs
# (see bench/parameters_readall.cpp).
#
#   bench/parameters_readall.sh [build dir] [runs]   default build/ (absolute, or relative to the
#                                                    repository) and 5
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/simulator.sh

build_dir=$(realpath -m "${1:-build}")
runs=${2:-5}
[ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" --target parameters_readall mv48t-sim >/dev/null

work=$(mktemp -d -t mv48t-parameters.XXXXXX)
cleanup() {
    stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# No processing delay: what is left is the line and the window.
start_simulator "$build_dir" "$work" --no-drift --delay 0
QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 "$build_dir/bench/parameters_readall" "$work/mv48t-sim" "$runs"
