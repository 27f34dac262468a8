#!/usr/bin/env bash
# mv48t against mv48t-sim at 9600 bit/s on a pseudo-terminal:
#  1. `mv48t get temperatures` as a whole process against mbpoll reading the same registers
#     (0x0028-0x002B and 0x0020: two single polls, -1, as mbpoll reads one block per run);
#  2. `mv48t dump` against the line time of its frames: every byte of every request and reply
#     at 11 bits (a character with parity or a second stop bit), also at the 10 bits of 8 N 1
#     that the line really carries, and with the 3.5 characters of silence that end each frame.
# Medians of N runs. Usage: bench/cli_vs_mbpoll.sh [build dir] [N]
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
"$sim" --link "$dir/tty" --no-drift --delay 0 --log "$dir/log" --time-limit 600 >/dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -L "$dir/tty" ] && break; sleep 0.05; done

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

# mbpoll: RTU at 9600 8N1, one poll each (-1), its reply timeout 1 s (-o 1, its default); with
# -1 it leaves out its poll delay (-l, default 1 s). -0: register numbers from 0.
mbpoll_temperatures() {
    mbpoll -m rtu -b 9600 -P none -a 1 -0 -1 -o 1 -t 4 -r 0x28 -c 4 "$dir/tty" &&
        mbpoll -m rtu -b 9600 -P none -a 1 -0 -1 -o 1 -t 4 -r 0x20 -c 1 "$dir/tty"
}
mv48t_temperatures() { "$mv48t" get -p "$dir/tty" -b 9600 temperatures; }
mv48t_dump() { "$mv48t" dump -p "$dir/tty" -b 9600; }

mbpoll_temperatures >/dev/null || { echo "mbpoll cannot read the simulator" >&2; exit 1; }
t_mbpoll=$(time_runs mbpoll_temperatures)
t_get=$(time_runs mv48t_temperatures)
t_dump=$(time_runs mv48t_dump)

# The frames of one dump, from the simulator's log of a last run.
before=$(wc -l <"$dir/log")
mv48t_dump >/dev/null
bytes=$(tail -n +$((before + 1)) "$dir/log" | grep -E '\] (RX|TX) ' | sed -E 's/^\[[^]]*\] (RX|TX) //; s/  .*//' | wc -w)
frames=$(tail -n +$((before + 1)) "$dir/log" | grep -cE '\] (RX|TX) ')
char_us=$((11 * 1000000 / 9600))
line_bytes_us=$((bytes * char_us))
line_bytes10_us=$((bytes * 10 * 1000000 / 9600))
line_gaps_us=$((frames * char_us * 7 / 2))

awk -v mb="$t_mbpoll" -v get="$t_get" -v dump="$t_dump" -v lb="$line_bytes_us" -v lg="$line_gaps_us" \
    -v lb10="$line_bytes10_us" -v frames="$frames" -v bytes="$bytes" -v runs="$runs" 'BEGIN {
    printf "medians of %d runs at 9600 bit/s\n", runs
    printf "get temperatures: mv48t %.1f ms, mbpoll %.1f ms: ratio %.2f (goal <= 0.8)\n", get / 1000, mb / 1000, get / mb
    printf "dump: %.1f ms; %d frames, %d bytes: %.1f ms of bytes at 11 bits, %.1f ms with the 3.5-character gaps\n",
           dump / 1000, frames, bytes, lb / 1000, (lb + lg) / 1000
    printf "dump ratio: %.2f of the bytes at 11 bits, %.2f at 10 bits, %.2f with the gaps (goal <= 1.3)\n",
           dump / lb, dump / lb10, dump / (lb + lg)
}'
