#!/usr/bin/env bash
# Makes two of the README's pictures: the main window after a request without reply followed by a
# good reply (docs/status-line.png), and the file dialog of "保存监视内容…" from the monitor's context
# menu in Chinese (docs/file-dialog.png). The tool runs under Xvfb with a simulated module (station
# 1) on COM1 and a throwaway settings folder: the port is opened, station 9 asked for its station
# address (no reply), then station 1; then the dialog is opened and captured.
#
#   scripts/status_screenshot.sh [output folder]      default docs/
#
# MV48T_BUILD_DIR names the build folder to use (default build/); it is built if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/screenshot_common.sh

prepare_screenshot status-shot

out=$(realpath -m "${1:-docs}")
mkdir -p "$out"

start_simulator "$build_dir" "$work" --no-drift
write_window_settings "$work"

# Runs inside Xvfb. Controls are clicked at their centres in window pixels (twips / 15).
cat >"$work/drive.sh" <<'SH'
#!/usr/bin/env bash
set -u
tool=$1
work=$2
source "$MV48T_DRIVE"
start_tool "$tool" "$work/shot.log"
sleep 2.5   # the splash window closes
click 131 106            # cmdOpenPort "打开"
click 423 105            # Slaveaddr: station 9, where no module answers
xdotool key ctrl+a type 9
click 188 244 2          # Command20 "读取" of "站地址设置": no reply within 1 s
click 423 105            # Slaveaddr: station 1, the simulated module
xdotool key ctrl+a type 1
click 188 244 2.5        # Command20 again: the module answers
capture "$main" "$work/status-line.png"

# The monitor's context menu, its last but one entry "保存监视内容…", and the dialog it opens.
xdotool mousemove --window "$main" 351 541 click 3
sleep 0.5
xdotool key Up Up Return
dialog=$(window_named '保存监视内容' "The file dialog") || exit 1
sleep 0.8
import -window "$dialog" "$work/file-dialog.png"
end_tool
SH

echo "Taking the screenshots under Xvfb"
run_under_xvfb 1024x768 "$work/drive.sh" "$build_dir/bin/mv48t-tool" "$work"
[ "$(requests_heard)" -gt 0 ] || fail_shot "The module heard no request: the clicks missed the window's controls."
cp "$work/status-line.png" "$work/file-dialog.png" "$out/"
echo "Screenshots: $out/status-line.png $out/file-dialog.png"
