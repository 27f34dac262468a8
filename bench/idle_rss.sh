#!/usr/bin/env bash
# The tool's resident memory when idle with the port open: under Xvfb, with a simulated module on
# COM1 and a throwaway settings folder, "打开" is clicked, and VmRSS is read once the splash window
# has closed (2 s after the start) and the tool has settled. Each run starts the tool afresh;
# the script prints every run's figure and their median.
#
#   bench/idle_rss.sh [build dir]      default build/ (absolute, or relative to the repository)
#
# RUNS sets the number of runs (default 5). A build folder of this repository is built if needed;
# one configured from other sources (another checkout) is used as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/simulator.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" xvfb xauth xdotool
build_dir=$(realpath -m "${1:-build}")
runs=${RUNS:-5}
if [ -f "$build_dir/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build_dir/CMakeCache.txt"; then
    echo "Using $build_dir as it is built"
else
    configure_and_build "$build_dir"
fi
for program in mv48t-tool mv48t-sim; do
    [ -x "$build_dir/bin/$program" ] || { echo "No $build_dir/bin/$program" >&2; exit 1; }
done

work=$(mktemp -d -t mv48t-rss.XXXXXX)
cleanup() {
    stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_simulator "$build_dir" "$work"
# COM1 is the simulator, opened at 9600 baud (position 5 of the rate list), as the module runs.
mkdir -p "$work/config/mv48t-tool"
printf '[Config]\nComPort=0\nBaudrate=5\n\n[Ports]\nCOM1=%s\n' "$work/mv48t-sim" \
    >"$work/config/mv48t-tool/mv48t-tool.conf"

# Runs inside Xvfb: one run of the tool; prints its VmRSS in KiB.
cat >"$work/run-once.sh" <<'SH'
#!/usr/bin/env bash
set -u
tool=$1
terminal=$(readlink -f "$2")
"$tool" >>"${0%/*}/tool.log" 2>&1 &
tool_pid=$!
fail() {
    echo "$1" >&2
    kill "$tool_pid" 2>/dev/null
    wait "$tool_pid" 2>/dev/null
    exit 1
}
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^MV48-T' | head -n 1)
[ -n "$main" ] || fail "The main window did not appear."
sleep 0.3
xdotool mousemove --window "$main" 131 106 click 1   # cmdOpenPort "打开"
# The splash closed 2 s after the start, half a second after the main window showed.
sleep 3
# The port is open when the tool holds the simulator's terminal.
ls -l "/proc/$tool_pid/fd" 2>/dev/null | grep -q -- "-> $terminal\$" || fail "The port did not open."
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$tool_pid/status")
kill "$tool_pid"
wait "$tool_pid" 2>/dev/null
echo "$rss"
SH

figures=()
for run in $(seq "$runs"); do
    rss=$(XDG_CONFIG_HOME="$work/config" LANG=C.UTF-8 \
        xvfb-run -a -s '-screen 0 1024x768x24' bash "$work/run-once.sh" "$build_dir/bin/mv48t-tool" "$work/mv48t-sim") \
        || { sed 's/^/tool: /' "$work/tool.log" >&2; exit 1; }
    echo "run $run: VmRSS $rss KiB"
    figures+=("$rss")
done
median=$(printf '%s\n' "${figures[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }')
echo "$build_dir/bin/mv48t-tool idle with the port open, splash closed: median VmRSS $median KiB ($(awk -v k="$median" 'BEGIN { printf "%.1f", k / 1024 }') MiB) over $runs runs"
