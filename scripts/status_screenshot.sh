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
source scripts/deps.sh
source scripts/simulator.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" xvfb xauth xdotool imagemagick
build_dir=$(realpath -m "${MV48T_BUILD_DIR:-build}")
configure_and_build "$build_dir"

out=$(realpath -m "${1:-docs}")
mkdir -p "$out"
work=$(mktemp -d -t mv48t-status-shot.XXXXXX)
cleanup() {
    stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_simulator "$build_dir" "$work" --no-drift
mkdir -p "$work/config/mv48t-tool"
printf '[Config]\nComPort=0\nBaudrate=5\n\n[Ports]\nCOM1=%s\n' "$work/mv48t-sim" \
    >"$work/config/mv48t-tool/mv48t-tool.conf"

# Runs inside Xvfb. Controls are clicked at their centres in window pixels (twips / 15).
cat >"$work/drive.sh" <<'SH'
#!/usr/bin/env bash
set -u
tool=$1
work=$2
"$tool" >"$work/shot.log" 2>&1 &
tool_pid=$!
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^MV48-T' | head -n 1)
if [ -z "$main" ]; then
    echo "The main window did not appear." >&2
    kill "$tool_pid"
    exit 1
fi
sleep 2.5   # the splash window closes
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; sleep "${3:-0.3}"; }
click 131 106            # cmdOpenPort "打开"
click 423 105            # Slaveaddr: station 9, where no module answers
xdotool key ctrl+a type 9
click 188 244 2          # Command20 "读取" of "站地址设置": no reply within 1 s
click 423 105            # Slaveaddr: station 1, the simulated module
xdotool key ctrl+a type 1
click 188 244 2.5        # Command20 again: the module answers
xdotool mousemove --window "$main" 0 0
sleep 0.3
import -window "$main" "$work/status-line.png"

# The monitor's context menu, its last but one entry "保存监视内容…", and the dialog it opens.
xdotool mousemove --window "$main" 351 541 click 3
sleep 0.5
xdotool key Up Up Return
dialog=$(timeout 10 xdotool search --sync --onlyvisible --name '^保存监视内容$' | head -n 1)
if [ -z "$dialog" ]; then
    echo "The file dialog did not appear." >&2
    kill "$tool_pid"
    exit 1
fi
sleep 0.8
import -window "$dialog" "$work/file-dialog.png"
kill "$tool_pid"
wait "$tool_pid" 2>/dev/null
exit 0
SH

echo "Taking the screenshots under Xvfb"
XDG_CONFIG_HOME="$work/config" LANG=C.UTF-8 \
    xvfb-run -a -s '-screen 0 1024x768x24' bash "$work/drive.sh" "$build_dir/bin/mv48t-tool" "$work"
if ! grep -q ' RX ' "$work/sim.log"; then
    echo "The module heard no request: the clicks missed the window's controls." >&2
    sed 's/^/tool: /' "$work/shot.log" >&2
    exit 1
fi
cp "$work/status-line.png" "$work/file-dialog.png" "$out/"
echo "Screenshots: $out/status-line.png $out/file-dialog.png"
