#!/usr/bin/env bash
# Makes the README's picture of the recorder: the tool under Xvfb with a drifting simulated module
# on COM1 and a throwaway settings folder. The port is opened, the station address set to 1 and
# hundredths chosen (temp_High), the recorder's window opened from its button, set to a 1 s period and a 5 minute span, started,
# and captured after three minutes of real time.
#
#   scripts/recorder_screenshot.sh [output.png] [seconds]      default docs/recorder.png, 180
#
# MV48T_BUILD_DIR names the build folder to use (default build/); it is built if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/simulator.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" xvfb xauth xdotool imagemagick
build_dir=$(realpath -m "${MV48T_BUILD_DIR:-build}")
configure_and_build "$build_dir"

out=$(realpath -m "${1:-docs/recorder.png}")
seconds=${2:-180}
mkdir -p "$(dirname "$out")"
work=$(mktemp -d -t mv48t-recorder-shot.XXXXXX)
cleanup() {
    stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Close temperatures, so that the drift shows on the value axis.
start_simulator "$build_dir" "$work" --temp 1=23.5 --temp 2=24.1 --temp 3=22.8 --temp 4=25.3 --module-temp 26.5

mkdir -p "$work/config/mv48t-tool"
printf '[Config]\nComPort=0\nBaudrate=5\n\n[Ports]\nCOM1=%s\n' "$work/mv48t-sim" \
    >"$work/config/mv48t-tool/mv48t-tool.conf"

# Runs inside Xvfb. The main window's controls are clicked at their centres (twips / 15); the
# recorder's window is driven with the keyboard from its first control, the start button.
cat >"$work/drive.sh" <<'SH'
#!/usr/bin/env bash
set -u
tool=$1
out=$2
seconds=$3
"$tool" >"${out%.png}.log" 2>&1 &
tool_pid=$!
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^MV48-T' | head -n 1)
if [ -z "$main" ]; then
    echo "The main window did not appear." >&2
    kill "$tool_pid"
    exit 1
fi
sleep 2.5   # the splash window closes
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; sleep "${3:-0.3}"; }
click 131 106          # cmdOpenPort "打开"
click 423 105          # Slaveaddr: station address 1
xdotool key ctrl+a type 1
click 620 153          # temp_High: the channels in hundredths
click 669 614 1        # cmdRecorder "温度曲线" at the right end of the status line
rec=$(timeout 10 xdotool search --sync --onlyvisible --name '^温度曲线$' | head -n 1)
if [ -z "$rec" ]; then
    echo "The recorder's window did not appear." >&2
    kill "$tool_pid"
    exit 1
fi
xdotool windowfocus --sync "$rec"
sleep 0.3
key() { xdotool key --clearmodifiers "$@"; sleep 0.2; }
key Tab Up                 # cboPeriod: 2 s -> 1 s
key Tab Up Up Up           # cboSpan: 1 h -> 5 min
key shift+Tab shift+Tab space   # cmdRun "开始"
sleep "$seconds"
xdotool mousemove --window "$rec" 0 0
import -window "$rec" "$out"
kill "$tool_pid"
wait "$tool_pid" 2>/dev/null
exit 0
SH

echo "Recording for $seconds s under Xvfb"
XDG_CONFIG_HOME="$work/config" LANG=C.UTF-8 \
    xvfb-run -a -s '-screen 0 1280x900x24' bash "$work/drive.sh" "$build_dir/bin/mv48t-tool" "$work/shot.png" "$seconds"

requests=$(grep -c ' RX ' "$work/sim.log" || true)
if [ "$requests" -lt "$seconds" ]; then
    echo "The module heard only $requests request(s) in $seconds s: the recorder did not run." >&2
    sed 's/^/tool: /' "$work/shot.log" >&2
    exit 1
fi
echo "The module heard $requests request(s)."
cp "$work/shot.png" "$out"
echo "Screenshot: $out"
