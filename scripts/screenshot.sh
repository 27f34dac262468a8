#!/usr/bin/env bash
# Reproduces the README's screenshot: the tool under Xvfb, with a simulated module on COM1 and a
# throwaway settings folder; the port is opened, the station address set to 1 and a few values
# read, then the main window is captured.
#
#   scripts/screenshot.sh [output.png]      default docs/screenshot.png
#
# MV48T_BUILD_DIR names the build folder to use, absolute or relative to the repository (default
# build/); it is built if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/simulator.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" xvfb xauth xdotool imagemagick
# Absolute, since the tool is started from inside Xvfb's shell; a relative one is taken from here.
build_dir=$(realpath -m "${MV48T_BUILD_DIR:-build}")
configure_and_build "$build_dir"

out=$(realpath -m "${1:-docs/screenshot.png}")
mkdir -p "$(dirname "$out")"
work=$(mktemp -d -t mv48t-screenshot.XXXXXX)
cleanup() {
    stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_simulator "$build_dir" "$work" --no-drift --temp 1=23.5 --temp 2=24.8 --temp 3=81.2 --temp 4=-12.6

# COM1 is the simulator; the PC side starts at 9600 baud (position 5 of the rate list), as the module.
mkdir -p "$work/config/mv48t-tool"
printf '[Config]\nComPort=0\nBaudrate=5\n\n[Ports]\nCOM1=%s\n' "$work/mv48t-sim" \
    >"$work/config/mv48t-tool/mv48t-tool.conf"

# Runs inside Xvfb. Controls are clicked at their centres in window pixels: the twips of the
# window's control table divided by 15 (group box origin plus the control's own rectangle).
cat >"$work/drive.sh" <<'EOF'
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
sleep 0.5
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; sleep "${3:-0.3}"; }
click 131 106          # cmdOpenPort "打开"
click 423 105          # Slaveaddr: station address 1
xdotool key ctrl+a type 1
click 588 308 1.2      # Command45 "读取全部": the four channel temperatures
click 179 177 1.2      # Command29: hardware id
click 388 457 1.2      # Command37: module temperature
xdotool mousemove --window "$main" 0 0
sleep 0.3
import -window "$main" "$out"
kill "$tool_pid"
wait "$tool_pid" 2>/dev/null
exit 0
EOF

echo "Taking the screenshot under Xvfb"
XDG_CONFIG_HOME="$work/config" LANG=C.UTF-8 \
    xvfb-run -a -s '-screen 0 1024x768x24' bash "$work/drive.sh" "$build_dir/bin/mv48t-tool" "$work/shot.png"

# The clicks reached the tool only if the module heard requests.
if ! grep -q ' RX ' "$work/sim.log"; then
    echo "The module heard no request: the clicks missed the window's controls." >&2
    sed 's/^/tool: /' "$work/shot.log" >&2
    exit 1
fi
echo "The module heard $(grep -c ' RX ' "$work/sim.log") request(s)."
cp "$work/shot.png" "$out"
echo "Screenshot: $out"
