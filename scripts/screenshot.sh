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
source scripts/screenshot_common.sh

prepare_screenshot screenshot

out=$(realpath -m "${1:-docs/screenshot.png}")
mkdir -p "$(dirname "$out")"

start_simulator "$build_dir" "$work" --no-drift --temp 1=23.5 --temp 2=24.8 --temp 3=81.2 --temp 4=-12.6

write_window_settings "$work"

# Runs inside Xvfb. Controls are clicked at their centres in window pixels: the twips of the
# window's control table divided by 15 (group box origin plus the control's own rectangle).
cat >"$work/drive.sh" <<'EOF'
#!/usr/bin/env bash
set -u
tool=$1
out=$2
source "$MV48T_DRIVE"
start_tool "$tool" "${out%.png}.log"
sleep 0.5
click 131 106          # cmdOpenPort "打开"
click 423 105          # Slaveaddr: station address 1
xdotool key ctrl+a type 1
click 588 308 1.2      # Command45 "读取全部": the four channel temperatures
click 179 177 1.2      # Command29: hardware id
click 388 457 1.2      # Command37: module temperature
capture "$main" "$out"
end_tool
EOF

echo "Taking the screenshot under Xvfb"
run_under_xvfb 1024x768 "$work/drive.sh" "$build_dir/bin/mv48t-tool" "$work/shot.png"

# The clicks reached the tool only if the module heard requests.
[ "$(requests_heard)" -gt 0 ] || fail_shot "The module heard no request: the clicks missed the window's controls."
echo "The module heard $(requests_heard) request(s)."
cp "$work/shot.png" "$out"
echo "Screenshot: $out"
