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
source scripts/screenshot_common.sh

prepare_screenshot recorder-shot

out=$(realpath -m "${1:-docs/recorder.png}")
seconds=${2:-180}
mkdir -p "$(dirname "$out")"

# Close temperatures, so that the drift shows on the value axis.
start_simulator "$build_dir" "$work" --temp 1=23.5 --temp 2=24.1 --temp 3=22.8 --temp 4=25.3 --module-temp 26.5

write_window_settings "$work"

# Runs inside Xvfb. The main window's controls are clicked at their centres (twips / 15); the
# recorder's window is driven with the keyboard from its first control, the start button.
cat >"$work/drive.sh" <<'SH'
#!/usr/bin/env bash
set -u
tool=$1
out=$2
seconds=$3
source "$MV48T_DRIVE"
start_tool "$tool" "${out%.png}.log"
sleep 2.5   # the splash window closes
click 131 106          # cmdOpenPort "打开"
click 423 105          # Slaveaddr: station address 1
xdotool key ctrl+a type 1
click 620 153          # temp_High: the channels in hundredths
click 669 614 1        # cmdRecorder "温度曲线" at the right end of the status line
rec=$(window_named '温度曲线' "The recorder's window") || exit 1
xdotool windowfocus --sync "$rec"
sleep 0.3
key() { xdotool key --clearmodifiers "$@"; sleep 0.2; }
key Tab Up                 # cboPeriod: 2 s -> 1 s
key Tab Up Up Up           # cboSpan: 1 h -> 5 min
key shift+Tab shift+Tab space   # cmdRun "开始"
sleep "$seconds"
capture "$rec" "$out"
end_tool
SH

echo "Recording for $seconds s under Xvfb"
run_under_xvfb 1280x900 "$work/drive.sh" "$build_dir/bin/mv48t-tool" "$work/shot.png" "$seconds"

requests=$(requests_heard)
[ "$requests" -ge "$seconds" ] || fail_shot "The module heard only $requests request(s) in $seconds s: the recorder did not run."
echo "The module heard $requests request(s)."
cp "$work/shot.png" "$out"
echo "Screenshot: $out"
