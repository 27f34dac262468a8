#!/usr/bin/env bash
# Sets up what is missing, builds, and starts the tool.
#
#   ./run.sh               the tool with a simulated MV48-T module on COM1 (a pseudo-terminal),
#                          selected at the module's rate, using a throwaway settings folder
#   ./run.sh --hardware    the tool on the real serial ports, with your own settings
#
# Further arguments go to the simulator, e.g. ./run.sh --baud 19200 --fault split
# (see build/bin/mv48t-sim --help).
set -euo pipefail
cd "$(dirname "$0")"

if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
    # This script's own help: the comment above, without its "#".
    echo "Usage: ./run.sh [--hardware] [SIMULATOR OPTION]..."
    sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$(basename "$0")"
    exit 0
fi

source scripts/deps.sh
source scripts/simulator.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
configure_and_build build

if [ "${1:-}" = "--hardware" ]; then
    shift
    exec build/bin/mv48t-tool "$@"
fi

work=$(mktemp -d -t mv48t-run.XXXXXX)
cleanup() {
    stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_simulator build "$work" "$@"

write_window_settings "$work"
echo "Simulated MV48-T module on COM1 = $(head -n 1 "$work/sim.out"), $(sed -n 2p "$work/sim.out")"
echo "Its traffic log: $work/sim.log; the window's, when started from the monitor's menu:"
echo "$work/traffic.log (both removed when the tool exits)"

XDG_CONFIG_HOME="$work/config" build/bin/mv48t-tool &
tool_pid=$!
# A stop request for this script ends the tool too; the simulator goes when the script does.
trap 'kill "$tool_pid" 2>/dev/null; wait "$tool_pid"; exit 130' INT TERM
wait "$tool_pid"
