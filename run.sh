#!/usr/bin/env bash
# Sets up what is missing, builds, and starts the tool.
#
#   ./run.sh               the tool with a simulated MV48-T module on COM1 (a pseudo-terminal),
#                          using a throwaway settings folder
#   ./run.sh --hardware    the tool on the real serial ports, with your own settings
#
# Further arguments go to the simulator, e.g. ./run.sh --baud 19200 --fault split
# (see build/bin/mv48t-sim --help).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
configure_and_build build

if [ "${1:-}" = "--hardware" ]; then
    shift
    exec build/bin/mv48t-tool "$@"
fi

work=$(mktemp -d -t mv48t-run.XXXXXX)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

build/bin/mv48t-sim --link "$work/mv48t-sim" --log "$work/sim.log" "$@" >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do
    [ -e "$work/mv48t-sim" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.out" >&2; exit 1; }
    sleep 0.1
done
[ -e "$work/mv48t-sim" ] || { echo "The simulated module did not start." >&2; exit 1; }

mkdir -p "$work/config/mv48t-tool"
printf '[Ports]\nCOM1=%s\n' "$work/mv48t-sim" >"$work/config/mv48t-tool/mv48t-tool.conf"
echo "Simulated MV48-T module (station 1, 9600 8N1) on COM1 = $(head -n 1 "$work/sim.out")"
echo "Its traffic log: $work/sim.log (removed when the tool exits)"

XDG_CONFIG_HOME="$work/config" build/bin/mv48t-tool
