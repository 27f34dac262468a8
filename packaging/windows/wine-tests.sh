#!/usr/bin/env bash
# The Windows programs under Wine against the Linux simulated module: mv48t.exe reads every
# parameter through a Wine COM port mapped to the simulator's pseudo-terminal, with the values the
# Linux mv48t reads, and takes the port map from the window's settings in the registry, beside
# Windows' own COM ports; a Chinese value and a Chinese file name work, and a console shows
# Chinese, in a Chinese and in a Western locale; the main window reads every parameter through that port with what the Linux window shows; the window
# starts to its main window under Xvfb.
#
#   packaging/windows/wine-tests.sh WINDOWS_BUILD LINUX_BUILD
#
# WINDOWS_BUILD holds bin/*.exe, tests/mv48t-window-read.exe and wine-run.sh (see build.sh);
# LINUX_BUILD bin/mv48t, bin/mv48t-sim and tests/mv48t-window-read.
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

# The settings live in the registry, under the keys of the Linux settings file: [Ports] COM7 is
# the value COM7 of the key Ports.
settings='HKCU\Software\mv48t-tool\mv48t-tool'
"$run" reg add "$settings\Ports" /v COM7 /d '\\.\COM1' /f >/dev/null 2>&1
check port-map-from-the-registry "$run" "$windows/bin/mv48t.exe" -p COM7 get station
check registry-station grep -q '^station *1' "$work/port-map-from-the-registry"
check com-port-beside-the-map "$run" "$windows/bin/mv48t.exe" -p COM1 get station
"$run" reg delete "$settings" /f >/dev/null 2>&1

# Chinese in a Chinese Windows (code page 936) and in a Western one (1252): a value and a file
# name reach the program as they were typed, and a console (Wine's, on a pseudo-terminal that
# `script` opens) shows the characters that a pipe gets as UTF-8.
shown() { sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/$1" | tr -d ' \r'; } # less the console's cursor moves and spaces
for locale in zh_CN en_US; do
    in_locale=(env "LANG=$locale.UTF-8" "LC_ALL=$locale.UTF-8")
    check "chinese-value-$locale" "${in_locale[@]}" "$run" "$windows/bin/mv48t.exe" -p '\\.\COM1' set relay1.mode=温控模式 --verify
    check "chinese-value-verified-$locale" grep -q '温控模式 *written, verified' "$work/chinese-value-$locale"
    check "chinese-file-name-$locale" "${in_locale[@]}" "$run" "$windows/bin/mv48t.exe" -p '\\.\COM1' dump --output "Z:$work/配置-$locale.json"
    check "chinese-file-written-$locale" grep -q '"value": "温控模式"' "$work/配置-$locale.json"
    check "console-$locale" "${in_locale[@]}" script -qec "'$run' '$windows/bin/mv48t.exe' -p '\\.\COM1' set ch2.enable=关闭 --verify" /dev/null
    check "console-shows-chinese-$locale" grep -qx 'ch2.enable关闭written,verified' <(shown "console-$locale")
    check "console-temperature-$locale" "${in_locale[@]}" script -qec "'$run' '$windows/bin/mv48t.exe' -p '\\.\COM1' get ch1.temperature" /dev/null
    check "console-shows-degrees-$locale" grep -qx 'ch1.temperature23.5℃' <(shown "console-temperature-$locale")
    "$linux/bin/mv48t" -p "$pty" set relay1.mode=报警模式 ch2.enable=开启 >/dev/null
done

# The main window's 读取 buttons, each parameter's box and list as the window shows it.
printf '[Ports]\nCOM1=%s\n' "$pty" >"$work/linux.ini"
printf '[Ports]\nCOM1=COM1\n' >"$work/windows.ini"
QT_QPA_PLATFORM=offscreen "$linux/tests/mv48t-window-read" "$work/linux.ini" >"$work/linux-window" 2>/dev/null
check window-read-on-linux grep -q '^fhGPRSaddr=1$' "$work/linux-window"
check window-read env QT_QPA_PLATFORM=offscreen "$run" "$windows/tests/mv48t-window-read.exe" "Z:$(echo "$work/windows.ini" | tr / '\\')"
check window-same-values-as-linux diff -u "$work/linux-window" <(tr -d '\r' <"$work/window-read" | grep '=')

# The window on a virtual display: its splash, then its main window, titled with the program's name.
window_up() {
    local display=$1 deadline=$((SECONDS + 60))
    while [ $SECONDS -lt $deadline ]; do
        DISPLAY=$display xdotool search --onlyvisible --name "MV48-T.* V1\.0" >/dev/null 2>&1 && return 0
        sleep 0.5
    done
    echo "windows on $display:"
    for w in $(DISPLAY=$display xdotool search --name .); do DISPLAY=$display xdotool getwindowname "$w"; done
    cat "$work/window.log"
    return 1
}
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n 1 "$work/display")"
# Wine's desktop process takes the display of the first program a server starts: a new server.
"$wineserver" -k || true
"$wineserver" -w
DISPLAY=$display "$run" "$windows/bin/mv48t-tool.exe" >"$work/window.log" 2>&1 &
window_pid=$!
check main-window window_up "$display"
kill "$window_pid" 2>/dev/null || true
"$wineserver" -k || true
kill "$xvfb_pid" 2>/dev/null || true

exit $failed
