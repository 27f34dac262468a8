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
source scripts/deps.sh
source scripts/simulator.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" xvfb xauth xdotool imagemagick
build_dir=$(realpath -m "${MV48T_BUILD_DIR:-build}")
configure_and_build "$build_dir"

out=$(realpath -m "${1:-docs/busscan.png}")
mkdir -p "$(dirname "$out")"
work=$(mktemp -d -t mv48t-busscan-shot.XXXXXX)
cleanup() {
    stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_simulator "$build_dir" "$work" --no-drift --hardware-id 0x2A10 \
    --module 1 --module 7 --module 7 --module 12 --module 5@19200 --module 20@115200

mkdir -p "$work/config/mv48t-tool"
printf '[Config]\nComPort=0\nBaudrate=5\n\n[Ports]\nCOM1=%s\n' "$work/mv48t-sim" \
    >"$work/config/mv48t-tool/mv48t-tool.conf"

# Runs inside Xvfb. The main window's button is clicked at its centre (the status line's right
# end, left of "温度曲线"); the scan's window opens with its start button focused.
cat >"$work/drive.sh" <<'SH'
#!/usr/bin/env bash
set -u
tool=$1
out=$2
"$tool" >"${out%.png}.log" 2>&1 &
tool_pid=$!
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^MV48-T' | head -n 1)
if [ -z "$main" ]; then
    echo "The main window did not appear." >&2
    kill "$tool_pid"
    exit 1
fi
sleep 2.5   # the splash window closes
xdotool mousemove --window "$main" 589 614 click 1
scan=$(timeout 10 xdotool search --sync --onlyvisible --name '^总线扫描$' | head -n 1)
if [ -z "$scan" ]; then
    echo "The bus scan's window did not appear." >&2
    kill "$tool_pid"
    exit 1
fi
xdotool windowfocus --sync "$scan"
sleep 0.3
xdotool key --clearmodifiers space   # cmdScanStart "开始"
sleep 40
xdotool mousemove --window "$scan" 0 0
import -window "$scan" "$out"
kill "$tool_pid"
wait "$tool_pid" 2>/dev/null
exit 0
SH

echo "Scanning under Xvfb"
XDG_CONFIG_HOME="$work/config" LANG=C.UTF-8 \
    xvfb-run -a -s '-screen 0 1280x900x24' bash "$work/drive.sh" "$build_dir/bin/mv48t-tool" "$work/shot.png"

requests=$(grep -c ' RX ' "$work/sim.log" || true)
if [ "$requests" -lt 100 ]; then
    echo "The modules heard only $requests request(s): the scan did not run." >&2
    sed 's/^/tool: /' "$work/shot.log" >&2
    exit 1
fi
echo "The modules heard $requests request(s)."
cp "$work/shot.png" "$out"
echo "Screenshot: $out"
