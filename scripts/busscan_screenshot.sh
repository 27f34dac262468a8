#!/usr/bin/env bash
# Makes the README's picture of the bus scan: the tool under Xvfb with several simulated modules
# on the line of COM1 (stations 1, 7, 7 and 12 at 9600 baud, 5 at 19200, 20 at 115200) and a
# throwaway settings folder. The window "总线扫描" is opened from its button in the status line,
# the scan of every rate started, and the window captured once it has ended.
#
#   scripts/busscan_screenshot.sh [output.png]      default docs/busscan.png
#
# MV48T_BUILD_DIR names the build folder to use (default build/); it is built if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/screenshot_common.sh

prepare_screenshot busscan-shot

out=$(realpath -m "${1:-docs/busscan.png}")
mkdir -p "$(dirname "$out")"

start_simulator "$build_dir" "$work" --no-drift --hardware-id 0x2A10 \
    --module 1 --module 7 --module 7 --module 12 --module 5@19200 --module 20@115200

write_window_settings "$work"

# Runs inside Xvfb. The main window's button is clicked at its centre (the status line's right
# end, left of "温度曲线"); the scan's window opens with its start button focused.
cat >"$work/drive.sh" <<'SH'
#!/usr/bin/env bash
set -u
tool=$1
out=$2
source "$MV48T_DRIVE"
start_tool "$tool" "${out%.png}.log"
sleep 2.5   # the splash window closes
xdotool mousemove --window "$main" 589 614 click 1
scan=$(window_named '总线扫描' "The bus scan's window") || exit 1
xdotool windowfocus --sync "$scan"
sleep 0.3
xdotool key --clearmodifiers space   # cmdScanStart "开始"
sleep 40
capture "$scan" "$out"
end_tool
SH

echo "Scanning under Xvfb"
run_under_xvfb 1280x900 "$work/drive.sh" "$build_dir/bin/mv48t-tool" "$work/shot.png"

requests=$(requests_heard)
[ "$requests" -ge 100 ] || fail_shot "The modules heard only $requests request(s): the scan did not run."
echo "The modules heard $requests request(s)."
cp "$work/shot.png" "$out"
echo "Screenshot: $out"
