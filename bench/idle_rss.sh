#!/usr/bin/env bash
# The tool's footprint when idle with the port open, against a bare Qt window built here in the same
# run (bench/bare_window.cpp: the same controls, fonts and window size, the same port polled every
# 50 ms through QSerialPort, none of the tool's own work). Each program runs under Xvfb with a
# simulated module on its port, started afresh for every run; for the tool "打开" is clicked. Then:
#
# - resident memory: VmRSS 10 s after the start (the splash window closed at 2 s);
# - idle CPU: the time on a CPU of all its threads (/proc/PID/task/*/schedstat, nanoseconds)
#   from 10 s to 10 s + IDLE_SECONDS after the start, on the wall clock, per second.
#
# It prints every run's figures, the medians and the ratios tool / bare window.
#
#   bench/idle_rss.sh [build dir]      default build/ (absolute, or relative to the repository)
#
# RUNS sets the number of runs of each program (default 7), IDLE_SECONDS the CPU interval (default
# 20). Use a Release build without sanitizers for the figures the README quotes. A build folder of
# this repository has the programs built if needed; one configured from other sources is used as
# it is.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/simulator.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" xvfb xauth xdotool
build_dir=$(realpath -m "${1:-build}")
runs=${RUNS:-7}
idle=${IDLE_SECONDS:-20}
if [ -f "$build_dir/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build_dir/CMakeCache.txt"; then
    echo "Using $build_dir as it is built"
else
    [ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build_dir" --target mv48t-tool mv48t-sim bare_window
fi
for program in bin/mv48t-tool bin/mv48t-sim bench/bare_window; do
    [ -x "$build_dir/$program" ] || { echo "No $build_dir/$program" >&2; exit 1; }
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

# Runs inside Xvfb: one run of the tool ("tool") or of the bare window ("bare"); prints its
# VmRSS in KiB and its CPU time in microseconds per second of the idle interval.
cat >"$work/run-once.sh" <<'SH'
#!/usr/bin/env bash
set -u
kind=$1 program=$2 idle=$3
terminal=$(readlink -f "$4")
start=$(date +%s.%N)
if [ "$kind" = tool ]; then
    "$program" >>"${0%/*}/tool.log" 2>&1 &
else
    "$program" "$terminal" >>"${0%/*}/tool.log" 2>&1 &
fi
pid=$!
fail() {
    echo "$1" >&2
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 1
}
# The time on a CPU of all the process's threads, in nanoseconds.
cpu_ns() { cat /proc/"$pid"/task/*/schedstat 2>/dev/null | awk '{ t += $1 } END { printf "%d", t }'; }
# Sleeps until the given number of seconds after the start.
until_second() { sleep "$(awk -v s="$start" -v t="$1" -v now="$(date +%s.%N)" 'BEGIN { d = s + t - now; print (d > 0 ? d : 0) }')"; }
name=$([ "$kind" = tool ] && echo '^MV48-T' || echo '^bare-window$')
window=$(timeout 20 xdotool search --sync --onlyvisible --name "$name" | head -n 1)
[ -n "$window" ] || fail "The $kind window did not appear."
if [ "$kind" = tool ]; then
    sleep 0.3
    xdotool mousemove --window "$window" 131 106 click 1   # cmdOpenPort "打开"
fi
until_second 10
ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "-> $terminal\$" || fail "The $kind did not open the port."
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
before=$(cpu_ns)
until_second $((10 + idle))
after=$(cpu_ns)
kill "$pid"
wait "$pid" 2>/dev/null
echo "$rss $(( (after - before) / 1000 / idle ))"
SH

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
declare -A rss cpu
# The two programs take turns, so that a change of the shared machine's load between runs falls on
# both alike.
rss=([bare]= [tool]=) cpu=([bare]= [tool]=)
for run in $(seq "$runs"); do
    for kind in bare tool; do
        program=$build_dir/bench/bare_window
        [ "$kind" = tool ] && program=$build_dir/bin/mv48t-tool
        read -r kib us < <(XDG_CONFIG_HOME="$work/config" LANG=C.UTF-8 \
            xvfb-run -a -s '-screen 0 1024x768x24' bash "$work/run-once.sh" "$kind" "$program" "$idle" "$work/mv48t-sim") \
            || { sed 's/^/program: /' "$work/tool.log" >&2; exit 1; }
        [ -n "${us:-}" ] || { sed 's/^/program: /' "$work/tool.log" >&2; exit 1; }
        printf '%-4s run %d: VmRSS %6d KiB, idle CPU %5.3f ms/s\n' "$kind" "$run" "$kib" "$(awk -v u="$us" 'BEGIN { print u / 1000 }')"
        rss[$kind]+="$kib "
        cpu[$kind]+="$us "
    done
done

rss_bare=$(tr ' ' '\n' <<<"${rss[bare]}" | sed '/^$/d' | median)
rss_tool=$(tr ' ' '\n' <<<"${rss[tool]}" | sed '/^$/d' | median)
cpu_bare=$(tr ' ' '\n' <<<"${cpu[bare]}" | sed '/^$/d' | median)
cpu_tool=$(tr ' ' '\n' <<<"${cpu[tool]}" | sed '/^$/d' | median)
echo "medians of $runs runs each, port open, under Xvfb ($(basename "$build_dir"), $(grep -E '^CMAKE_BUILD_TYPE:' "$build_dir/CMakeCache.txt" | cut -d= -f2)):"
awk -v b="$rss_bare" -v t="$rss_tool" 'BEGIN { printf "VmRSS 10 s after the start: bare window %.1f MiB, mv48t-tool %.1f MiB: ratio %.2f (goal <= 1.10)\n", b / 1024, t / 1024, t / b }'
awk -v b="$cpu_bare" -v t="$cpu_tool" -v i="$idle" 'BEGIN { printf "idle CPU from 10 s to %d s: bare window %.3f ms/s, mv48t-tool %.3f ms/s: ratio %.2f (goal <= 1.05)\n", 10 + i, b / 1000, t / 1000, t / b }'
