#!/usr/bin/env bash
# mv48t against mv48t-sim at 9600 bit/s 8 N 1 on a pseudo-terminal, the simulator with line time
# (--line-time: it hears a request's bytes at the line's pace and sends its reply a character at a
# time after the 3.5-character silence, as a module on a serial line):
#  1. `mv48t get temperatures` as a whole process against mbpoll reading the same registers
#     (0x0028-0x002B and 0x0020: two single polls, -1, as mbpoll reads one block per run);
#  2. `mv48t dump`.
# Beside each the floor: the line time of the frames it exchanged (from the simulator's log of a
# last run), each byte at the 10 bits of 8 N 1 with the 3.5 characters of silence after each frame.
# mbpoll sleeps 20 ms after it opens the port, so a ratio below 1 against it is not one near the
# limit. The programs take turns run by run, so that a change of the shared machine's load falls on
# all alike; medians of N runs. Usage: bench/cli_vs_mbpoll.sh [build dir] [N]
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
"$sim" --link "$dir/tty" --no-drift --delay 0 --line-time --log "$dir/log" --time-limit 600 >/dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -L "$dir/tty" ] && break; sleep 0.05; done

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# mbpoll: RTU at 9600 8N1, one poll each (-1), its reply timeout 1 s (-o 1, its default); with
# -1 it leaves out its poll delay (-l, default 1 s). -0: register numbers from 0.
mbpoll_temperatures() {
    mbpoll -m rtu -b 9600 -P none -a 1 -0 -1 -o 1 -t 4 -r 0x28 -c 4 "$dir/tty" &&
        mbpoll -m rtu -b 9600 -P none -a 1 -0 -1 -o 1 -t 4 -r 0x20 -c 1 "$dir/tty"
}
mv48t_temperatures() { "$mv48t" get -p "$dir/tty" -b 9600 temperatures; }
mv48t_dump() { "$mv48t" dump -p "$dir/tty" -b 9600; }

mbpoll_temperatures >/dev/null || { echo "mbpoll cannot read the simulator" >&2; exit 1; }
for _ in $(seq "$runs"); do
    for kind in mbpoll_temperatures mv48t_temperatures mv48t_dump; do
        start=$(now)
        "$kind" >/dev/null 2>&1 || { echo "failed: $kind" >&2; exit 1; }
        end=$(now)
        echo "$kind $(((end - start) / 1000))"
    done
done >"$dir/times"
t_of() { awk -v k="$1" '$1 == k { print $2 }' "$dir/times" | median; }
t_mbpoll=$(t_of mbpoll_temperatures)
t_get=$(t_of mv48t_temperatures)
t_dump=$(t_of mv48t_dump)

# line_time <command>: "FRAMES BYTES MICROSECONDS" of the frames of one run of it, from the log.
line_time() {
    local before
    before=$(wc -l <"$dir/log")
    "$1" >/dev/null
    tail -n +$((before + 1)) "$dir/log" | grep -E '\] (RX|TX) ' | sed -E 's/^\[[^]]*\] (RX|TX) //; s/  .*//' |
        awk '{ frames++; bytes += NF } END { char = 10 * 1000000 / 9600; printf "%d %d %d\n", frames, bytes, (bytes + frames * 3.5) * char }'
}
read -r get_frames get_bytes get_line < <(line_time mv48t_temperatures)
read -r dump_frames dump_bytes dump_line < <(line_time mv48t_dump)

awk -v mb="$t_mbpoll" -v get="$t_get" -v dump="$t_dump" -v gl="$get_line" -v gf="$get_frames" -v gb="$get_bytes" \
    -v dl="$dump_line" -v df="$dump_frames" -v db="$dump_bytes" -v runs="$runs" 'BEGIN {
    printf "medians of %d runs at 9600 bit/s 8 N 1, the simulator with line time\n", runs
    printf "get temperatures: mv48t %.1f ms, mbpoll %.1f ms: ratio %.2f (goal <= 0.8)\n", get / 1000, mb / 1000, get / mb
    printf "get temperatures: line time of its %d frames, %d bytes, with the gaps %.1f ms: mv48t %.2f of it, mbpoll %.2f\n",
           gf, gb, gl / 1000, get / gl, mb / gl
    printf "dump: mv48t %.1f ms; line time of its %d frames, %d bytes, with the gaps %.1f ms: ratio %.2f (goal <= 1.1)\n",
           dump / 1000, df, db, dl / 1000, dump / dl
}'
