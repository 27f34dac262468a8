#!/usr/bin/env bash
# mbpoll, an independent Modbus master, against mv48t-sim: over RTU on a pseudo-terminal, or over
# Modbus TCP with the simulator listening as a gateway on a port the system chooses.
# Usage: mbpoll_test.sh <path of mv48t-sim> [rtu|tcp]
set -euo pipefail

sim=$1
mode=${2:-rtu}
if ! command -v mbpoll >/dev/null 2>&1; then
    echo "FAIL: mbpoll is not installed (Debian package mbpoll)" >&2
    exit 1
fi

dir=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

# CH1 21.50, CH2 -3.25, CH3 open, CH4 250.07 degrees; no drift, so readings are exact.
module=(--no-drift --temp 1=21.5 --temp 2=-3.25 --open-sensor 3 --temp 4=250.07 --log "$dir/traffic.log"
    --time-limit 60)
if [ "$mode" = tcp ]; then
    "$sim" --listen mbtcp://127.0.0.1:0 "${module[@]}" >"$dir/path" &
else
    "$sim" --link "$dir/tty" "${module[@]}" >"$dir/path" &
fi
sim_pid=$!
for _ in $(seq 100); do
    [ -s "$dir/path" ] && { [ "$mode" = tcp ] || [ -L "$dir/tty" ]; } && break
    sleep 0.05
done
if [ "$mode" = tcp ]; then
    # mbtcp://127.0.0.1:PORT
    name=$(head -n 1 "$dir/path")
    [[ $name =~ ^mbtcp://127\.0\.0\.1:([0-9]+)$ ]] || { echo "FAIL: mv48t-sim names no port: '$name'" >&2; exit 1; }
    line=(-m tcp -p "${BASH_REMATCH[1]}" 127.0.0.1)
    # The log shows each ADU with the RTU frame it stands for.
    logged="(RTU"
else
    [ -L "$dir/tty" ] || { echo "FAIL: mv48t-sim made no link" >&2; exit 1; }
    line=(-m rtu -b 9600 -P none "$dir/tty")
    logged="RX"
fi
# mbpoll_args <options...> [-- <values to write...>]: mbpoll's arguments in `args`: the line's
# options and these, the device or host, and the values.
mbpoll_args() {
    local options=() values=() after=false a
    for a in "$@"; do
        if ! $after && [ "$a" = -- ]; then after=true
        elif $after; then values+=("$a")
        else options+=("$a"); fi
    done
    args=("${line[@]:0:${#line[@]}-1}" "${options[@]}" "${line[-1]}" "${values[@]}")
}

failures=0
# check <description> <expected register lines, separated by ';'> <mbpoll options...>
check() {
    local what=$1 expected=$2
    shift 2
    local out got
    mbpoll_args -a 1 -0 -1 -o 0.5 "$@"
    out=$(mbpoll "${args[@]}" 2>&1) || true
    got=$(printf '%s\n' "$out" | grep -E '^\[[0-9]+\]:' | sed 's/:[[:space:]]*/:/' | paste -sd ';' -) || true
    if [ "$got" = "$expected" ]; then
        echo "ok   $what"
    else
        echo "FAIL $what"
        echo "     expected: $expected"
        echo "     got:      $got"
        printf '%s\n' "$out" | sed 's/^/     | /'
        failures=$((failures + 1))
    fi
}
# writes <description> <first register> <values...>: holding registers, 06 for one, 0x10 for more
writes() {
    local what=$1 first=$2
    shift 2
    local count=$# out status=0
    mbpoll_args -a 1 -0 -1 -o 0.5 -r "$first" -t 4 -- "$@"
    out=$(mbpoll "${args[@]}" 2>&1) || status=$?
    if [ "$status" -eq 0 ] && printf '%s\n' "$out" | grep -q "Written $count references"; then
        echo "ok   $what"
    else
        echo "FAIL $what (exit status $status)"
        printf '%s\n' "$out" | sed 's/^/     | /'
        failures=$((failures + 1))
    fi
}
# fails_with <description> <message mbpoll must print> <mbpoll options...> [-- <values to write...>]
fails_with() {
    local what=$1 message=$2
    shift 2
    local out status=0
    mbpoll_args -a 1 -0 -1 -o 0.5 "$@"
    out=$(mbpoll "${args[@]}" 2>&1) || status=$?
    if [ "$status" -ne 0 ] && printf '%s\n' "$out" | grep -q "$message"; then
        echo "ok   $what"
    else
        echo "FAIL $what (exit status $status, expected the message \"$message\")"
        printf '%s\n' "$out" | sed 's/^/     | /'
        failures=$((failures + 1))
    fi
}

check "station address" "[30]:1" -r 30 -c 1 -t 4
check "four temperatures in tenths" "[40]:215;[41]:65503 (-33);[42]:63488 (-2048);[43]:2501" -r 40 -c 4 -t 4
check "four temperatures in hundredths, high word first" "[680]:2150;[682]:-325;[684]:-20480;[686]:25007" \
    -r 680 -c 4 -t 4:int -B
writes "offset of CH1 written" 760 65521
check "offset of CH1 read back" "[760]:65521 (-15)" -r 760 -c 1 -t 4
check "offset shifts the CH1 reading" "[40]:200" -r 40 -c 1 -t 4
writes "four input types written" 220 16 17 18 23
check "four input types read back" "[220]:16;[221]:17;[222]:18;[223]:23" -r 220 -c 4 -t 4
fails_with "unknown register" "Illegal data address" -r 5 -c 1 -t 4
fails_with "input type without an entry" "Illegal data value" -r 220 -t 4 -- 11
if [ "$mode" = rtu ]; then
    fails_with "silence at a wrong baud rate" "timed out" -b 19200 -r 30 -c 1 -t 4
    check "still answering at its own rate" "[30]:1" -r 30 -c 1 -t 4
fi

# The traffic log shows the frames in hexadecimal, and that both write functions were used.
for frame in "$logged 01 03 00 1E 00 01 E4 0C" "$logged 01 06 02 F8 FF F1" \
    "$logged 01 10 00 DC 00 04 08 00 10 00 11 00 12 00 17"; do
    if grep -q "$frame" "$dir/traffic.log"; then
        echo "ok   log has $frame"
    else
        echo "FAIL log lacks $frame"
        failures=$((failures + 1))
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; traffic:"
    sed 's/^/     | /' "$dir/traffic.log"
    exit 1
fi
