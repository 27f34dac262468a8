#!/usr/bin/env bash
# Makes the README's picture of "参数配置": the tool under Xvfb with a simulated module on COM1 and
# a throwaway settings folder. The module's configuration is dumped with mv48t, three values of the
# dump are changed into a profile, the port is opened, the station address set to 1, "参数配置"
# opened from its status-line button, "全部读取" pressed and, once the read is done, the profile
# opened with Ctrl+O; the window is captured with the differences marked.
#
#   scripts/parameters_screenshot.sh [output.png]      default docs/parameters.png
#
# MV48T_BUILD_DIR names the build folder to use (default build/); it is built if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/screenshot_common.sh

prepare_screenshot parameters-shot

out=$(realpath -m "${1:-docs/parameters.png}")
mkdir -p "$(dirname "$out")"

# CH2 a thermocouple K and relay 1 in temperature control, as a module in use would be.
start_simulator "$build_dir" "$work" --no-drift --set 0x00DD=0x10 --set 0x0384=1 --set 0x03AC=800

# The profile: the module's own dump with CH1 as PT1000, CH3's offset -0.5 and relay 2's upper limit 65.
"$build_dir/bin/mv48t" dump -p "$work/mv48t-sim" --output "$work/module.json"
python3 - "$work/module.json" "$work/line-a.json" <<'PY'
import json, sys
profile = json.load(open(sys.argv[1]), object_pairs_hook=dict)
p = profile["parameters"]
p["ch1.type"] = {"value": "PT1000", "code": 1}
p["ch3.offset"] = {"value": -0.5, "code": -5, "unit": "℃"}
p["relay2.high"] = {"value": 65.0, "code": 650, "unit": "℃"}
json.dump(profile, open(sys.argv[2], "w"), ensure_ascii=False, indent=2)
PY

write_window_settings "$work"
printf '\n[Files]\nLastFolder=%s\n' "$work" >>"$work/config/mv48t-tool/mv48t-tool.conf"

# Runs inside Xvfb. The main window's controls are clicked at their centres (twips / 15); the
# window "参数配置" is driven with the keyboard from its first control, "全部读取".
cat >"$work/drive.sh" <<'SH'
#!/usr/bin/env bash
set -u
tool=$1
out=$2
profile=$3
source "$MV48T_DRIVE"
start_tool "$tool" "${out%.png}.log"
sleep 2.5   # the splash window closes
click 131 106          # cmdOpenPort "打开"
click 423 105          # Slaveaddr: station address 1
xdotool key ctrl+a type 1
click 509 614 1        # cmdParameters "参数配置", third from the right end of the status line
win=$(window_named '参数配置' "The window 参数配置") || exit 1
xdotool windowfocus --sync "$win"
sleep 0.3
xdotool key --clearmodifiers space   # cmdReadAll "全部读取"
sleep 8                              # ten reads through the window's exchange
xdotool key --clearmodifiers ctrl+o
sleep 1.5
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "$profile"
xdotool key --clearmodifiers Return
sleep 1.5
capture "$win" "$out"
end_tool
SH

echo "Reading and opening the profile under Xvfb"
run_under_xvfb 1366x768 "$work/drive.sh" "$build_dir/bin/mv48t-tool" "$work/shot.png" \
    "$work/line-a.json"

[ -s "$work/shot.png" ] || fail_shot "No picture was taken."
cp "$work/shot.png" "$out"
echo "Screenshot: $out"
