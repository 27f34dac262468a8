#!/usr/bin/env bash
# mv48t against mbpoll over Modbus TCP, with mv48t-sim listening as a gateway on a port the system
# chooses: `mv48t get temperatures` as a whole process against mbpoll reading the same registers
# (0x0028-0x002B and 0x0020: two single polls, -1, as mbpoll reads one block per run). The gateway
# answers once the module's reply would have ended on its serial line at 9600 bit/s, for both alike.
# Beside them the floor: a minimal Modbus TCP client, a few lines of C (built here) or of Python over
# a socket, started as a process, that connects and sends the same two requests, each the moment the
# reply before it is in. mbpoll sleeps 20 ms after each connect, so a ratio below 1 against it is not
# one near the limit.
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

# mbpoll: Modbus TCP, one poll each (-1), its reply timeout 1 s (-o 1, its default); with -1 it
# leaves out its poll delay (-l, default 1 s). -0: register numbers from 0.
mbpoll_temperatures() {
    mbpoll -m tcp -p "$port" -a 1 -0 -1 -o 1 -t 4 -r 0x28 -c 4 127.0.0.1 &&
        mbpoll -m tcp -p "$port" -a 1 -0 -1 -o 1 -t 4 -r 0x20 -c 1 127.0.0.1
}
mv48t_temperatures() { "$mv48t" get -p "$name" temperatures; }
# The minimal client: the module temperature (0x0020) and the four channels (0x0028-0x002B) of
# station 1, as mv48t reads them, each reply read to the length its header gives.
cat >"$dir/client.py" <<'PY'
import socket, struct, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
def read(tid, address, count):
    s.sendall(struct.pack(">HHHBBHH", tid, 0, 6, 1, 3, address, count))
    reply = b""
    while len(reply) < 6 or len(reply) < 6 + struct.unpack(">H", reply[4:6])[0]:
        part = s.recv(260)
        if not part:
            sys.exit(1)
        reply += part
    if reply[7] != 3:
        sys.exit(1)
read(1, 0x20, 1)
read(2, 0x28, 4)
PY
cat >"$dir/client.c" <<'C'
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
static int s;
static void readRegisters(int tid, int address, int count)
{
    unsigned char q[12] = {tid >> 8, tid, 0, 0, 0, 6, 1, 3, address >> 8, address, count >> 8, count}, r[260];
    int n = 0;
    if (write(s, q, sizeof q) != sizeof q)
        exit(1);
    while (n < 6 || n < 6 + (r[4] << 8 | r[5])) {
        const ssize_t got = read(s, r + n, sizeof r - n);
        if (got <= 0)
            exit(1);
        n += (int)got;
    }
    if (r[7] != 3)
        exit(1);
}
int main(int argc, char* argv[])
{
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(atoi(argv[1]))};
    const int on = 1;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    s = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (argc < 2 || connect(s, (struct sockaddr*)&a, sizeof a) != 0)
        return 1;
    readRegisters(1, 0x20, 1);
    readRegisters(2, 0x28, 4);
    return 0;
}
C
cc -O2 -o "$dir/client" "$dir/client.c"
c_temperatures() { "$dir/client" "$port"; }
python_temperatures() { python3 "$dir/client.py" "$port"; }

mbpoll_temperatures >/dev/null || { echo "mbpoll cannot read the simulator" >&2; exit 1; }
mv48t_temperatures >/dev/null || { echo "mv48t cannot read the simulator" >&2; exit 1; }
c_temperatures && python_temperatures || { echo "a minimal client cannot read the simulator" >&2; exit 1; }
# They take turns run by run, so that a change of the shared machine's load falls on all alike.
for _ in $(seq "$runs"); do
    for kind in mbpoll c python mv48t; do
        start=$(now)
        "${kind}_temperatures" >/dev/null 2>&1 || { echo "failed: $kind" >&2; exit 1; }
        end=$(now)
        echo "$kind $(((end - start) / 1000))"
    done
done >"$dir/times"
t_of() { awk -v k="$1" '$1 == k { print $2 }' "$dir/times" | median; }
t_mbpoll=$(t_of mbpoll)
t_c=$(t_of c)
t_python=$(t_of python)
t_get=$(t_of mv48t)

awk -v mb="$t_mbpoll" -v get="$t_get" -v c="$t_c" -v py="$t_python" -v runs="$runs" 'BEGIN {
    printf "medians of %d runs over Modbus TCP, a gateway on the loopback address\n", runs
    printf "get temperatures: mv48t %.1f ms, minimal client in C %.1f ms: ratio %.2f (goal <= 1.2)\n", get / 1000, c / 1000, get / c
    printf "get temperatures: mv48t %.1f ms, minimal client in Python %.1f ms: ratio %.2f\n", get / 1000, py / 1000, get / py
    printf "get temperatures: mv48t %.1f ms, mbpoll %.1f ms: ratio %.2f (goal <= 1.0)\n", get / 1000, mb / 1000, get / mb
}'
