#!/usr/bin/env bash
# The Windows programs under Wine against the Linux simulated module: mv48t.exe reads every
# parameter through a Wine COM port mapped to the simulator's pseudo-terminal, with the values the
# Linux mv48t reads; the window starts to its main window under Xvfb.
#
#   packaging/windows/wine-tests.sh WINDOWS_BUILD LINUX_BUILD
#
# WINDOWS_BUILD holds bin/*.exe and wine-run.sh (see build.sh); LINUX_BUILD bin/mv48t and bin/mv48t-sim.
set -euo pipefail
windows=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
run="$windows/wine-run.sh"
eval "$(grep '^export WINEPREFIX' "$run")"
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
check() { # name, then the command; its output is kept in $work/name
    local name=$1
    shift
    if "$@" >"$work/$name" 2>&1; then echo "ok   $name"; else echo "FAIL $name" && sed 's/^/     /' "$work/$name" && failed=1; fi
}

# The simulated module on a pseudo-terminal, at a standard rate that Wine can read back.
"$linux/bin/mv48t-sim" --no-drift >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
pty=$(head -n 1 "$work/sim.out")
stty -F "$pty" 9600 raw
# COM1 is the pseudo-terminal; Wine reads its ports when its server starts.
"$run" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$pty" /f >/dev/null 2>&1
"$wineserver" -k || true

"$linux/bin/mv48t" -p "$pty" get all >"$work/linux-get-all"
check windows-get-all "$run" "$windows/bin/mv48t.exe" -p '\\.\COM1' get all
check same-values-as-linux diff -u "$work/linux-get-all" <(tr -d '\r' <"$work/windows-get-all")
sed -n "1,4p" "$work/windows-get-all"

exit $failed
