#!/usr/bin/env bash
# The start-up a user sees, against a bare Qt window built here in the same run
# (bench/bare_window.cpp: the same controls, fonts and window size, and the same port polled through
# QSerialPort, nothing of the tool's own). Under Xvfb, with a simulated module on COM1 so that the
# tool finds a port, bench/map_watch starts each program and notes when its windows are mapped,
# from just before its exec:
#
# - exec to the first window: the splash for the tool, the window itself for the bare one;
# - exec to the main window, less the splash's own 1.5 s: for the bare window the same figure, as
#   it shows its window at once.
#
# The two programs take turns, so that a change of the shared machine's load falls on both alike.
# It prints every run, then the medians with the spread (lowest to highest) and the ratios.
#
#   bench/startup.sh [build dir]      default build/ (absolute, or relative to the repository)
#
# RUNS sets the number of runs of each program (default 11). Use a Release build without
# sanitizers for the figures the README quotes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/simulator.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" xvfb xauth libx11-dev
build_dir=$(realpath -m "${1:-build}")
runs=${RUNS:-11}
if [ -f "$build_dir/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build_dir/CMakeCache.txt"; then
    echo "Using $build_dir as it is built"
else
    [ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build_dir" --target mv48t-tool mv48t-sim bare_window map_watch >/dev/null
fi
for program in bin/mv48t-tool bin/mv48t-sim bench/bare_window bench/map_watch; do
    [ -x "$build_dir/$program" ] || { echo "No $build_dir/$program" >&2; exit 1; }
done
if grep -qx 'MV48T_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt"; then
    echo "$build_dir is built with sanitizers: the figures would not be the tool's" >&2
    exit 1
fi

work=$(mktemp -d -t mv48t-startup.XXXXXX)
cleanup() {
    stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_simulator "$build_dir" "$work"
write_window_settings "$work"

# Runs inside one Xvfb: RUNS turns of the bare window and the tool. Prints a line per run:
# "bare FIRST" or "tool SPLASH MAIN", in milliseconds from exec.
cat >"$work/runs.sh" <<'SH'
#!/usr/bin/env bash
set -eu
build_dir=$1 runs=$2 terminal=$3
watch=$build_dir/bench/map_watch
for _ in $(seq "$runs"); do
    first=$("$watch" 1 10 "$build_dir/bench/bare_window" "$terminal" | awk '$2 == "bare-window" { print $1 }')
    echo "bare $first"
    # The splash, then the main window at 1.5 s (its caption begins "MV48-T").
    maps=$("$watch" 2 10 "$build_dir/bin/mv48t-tool" | awk 'NR == 1 { s = $1 } NR == 2 && $2 ~ /^MV48-T/ { print s, $1 }')
    [ -n "$first" ] && [ -n "$maps" ] || exit 1
    echo "tool $maps"
done
SH

mkdir -m 700 "$work/runtime"
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
    xvfb-run -a -s '-screen 0 1024x768x24' bash "$work/runs.sh" "$build_dir" "$runs" "$work/mv48t-sim" >"$work/maps" \
    || { cat "$work/maps" >&2; echo "A window did not appear." >&2; exit 1; }

awk -v runs="$runs" -v build="$(basename "$build_dir")" \
    -v type="$(grep -E '^CMAKE_BUILD_TYPE:' "$build_dir/CMakeCache.txt" | cut -d= -f2)" '
function median(a, n,    s, i, j, t) {
    for (i = 1; i <= n; i++) s[i] = a[i]
    for (i = 2; i <= n; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
    lo = s[1]; hi = s[n]
    return (n % 2) ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
}
$1 == "bare" { bare[++nb] = $2; printf "bare run %2d: window %6.1f ms\n", nb, $2 }
$1 == "tool" { splash[++nt] = $2; main[nt] = $3 - 1500
               printf "tool run %2d: splash %6.1f ms, main window %7.1f ms (%.1f ms beyond the 1.5 s)\n", nt, $2, $3, $3 - 1500 }
END {
    b = median(bare, nb); blo = lo; bhi = hi
    s = median(splash, nt); slo = lo; shi = hi
    m = median(main, nt); mlo = lo; mhi = hi
    printf "medians of %d runs each under Xvfb (%s, %s), from exec, spread lowest to highest:\n", runs, build, type
    printf "to the first window: bare window %.1f ms (%.1f-%.1f), mv48t-tool splash %.1f ms (%.1f-%.1f): ratio %.2f (goal <= 1.10)\n",
           b, blo, bhi, s, slo, shi, s / b
    printf "to the main window less the splash'\''s 1.5 s: bare window %.1f ms, mv48t-tool %.1f ms (%.1f-%.1f): ratio %.2f (goal <= 1.20)\n",
           b, m, mlo, mhi, m / b
}' "$work/maps"
