#!/usr/bin/env bash
# mv48t against mbpoll over Modbus TCP, with mv48t-sim listening as a gateway on a port the system
# chooses: `mv48t get temperatures` as a whole process against mbpoll reading the same registers
# (0x0028-0x002B and 0x0020: two single polls, -1, as mbpoll reads one block per run). The gateway
# answers once the module's reply would have ended on its serial line at 9600 bit/s, for both alike.
# Medians of N runs, in the same run. Usage: bench/net_vs_mbpoll.sh [build dir] [N]
set -euo pipefail

build=${1:-build}
runs=${2:-21}
mv48t=$build/bin/mv48t
sim=$build/bin/mv48t-sim
command -v mbpoll >/dev/null || { echo "mbpoll is not installed (Debian package mbpoll)" >&2; exit 1; }

dir=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

# --delay 0: the module's own processing time is not the master's to win or lose.
"$sim" --listen mbtcp://127.0.0.1:0 --no-drift --delay 0 --time-limit 600 >"$dir/name" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$dir/name" ] && break; sleep 0.05; done
name=$(head -n 1 "$dir/name")
[[ $name =~ ^mbtcp://127\.0\.0\.1:([0-9]+)$ ]] || { echo "mv48t-sim names no port: '$name'" >&2; exit 1; }
port=${BASH_REMATCH[1]}

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# time_runs <command...>: the median wall time of N runs, in microseconds.
time_runs() {
    for _ in $(seq "$runs"); do
        local start end
        start=$(now)
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        end=$(now)
        echo $(((end - start) / 1000))
    done | median
}

# mbpoll: Modbus TCP, one poll each (-1), its reply timeout 1 s (-o 1, its default); with -1 it
# leaves out its poll delay (-l, default 1 s). -0: register numbers from 0.
mbpoll_temperatures() {
    mbpoll -m tcp -p "$port" -a 1 -0 -1 -o 1 -t 4 -r 0x28 -c 4 127.0.0.1 &&
        mbpoll -m tcp -p "$port" -a 1 -0 -1 -o 1 -t 4 -r 0x20 -c 1 127.0.0.1
}
mv48t_temperatures() { "$mv48t" get -p "$name" temperatures; }

mbpoll_temperatures >/dev/null || { echo "mbpoll cannot read the simulator" >&2; exit 1; }
mv48t_temperatures >/dev/null || { echo "mv48t cannot read the simulator" >&2; exit 1; }
t_mbpoll=$(time_runs mbpoll_temperatures)
t_get=$(time_runs mv48t_temperatures)

awk -v mb="$t_mbpoll" -v get="$t_get" -v runs="$runs" 'BEGIN {
    printf "medians of %d runs over Modbus TCP, a gateway on the loopback address\n", runs
    printf "get temperatures: mv48t %.1f ms, mbpoll %.1f ms: ratio %.2f (goal <= 1.0)\n", get / 1000, mb / 1000, get / mb
}'
