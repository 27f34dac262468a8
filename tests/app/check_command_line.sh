#!/usr/bin/env bash
# mv48t-tool's command line: with no display at all, --help and --version print and exit 0 and a
# start says so in one line and fails instead of aborting; on the offscreen platform, an option
# that Qt does not take prints the usage to standard error and exits 2.
#
# check_command_line.sh <mv48t-tool program> <version>
set -uo pipefail

program=$1
version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=0
problem() {
    echo "FAULT: $*" >&2
    problems=$((problems + 1))
}

# run <args...>: runs the program without any display; sets status and the files out and err.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" >"$work/out" 2>"$work/err"
    status=$?
}
# run_offscreen <args...>: the same on Qt's offscreen platform, which needs no display.
run_offscreen() {
    mkdir -p -m 700 "$work/runtime"
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" \
        XDG_RUNTIME_DIR="$work/runtime" "$program" "$@" >"$work/out" 2>"$work/err"
    status=$?
}
lines() { wc -l <"$work/$1"; }
first_line() { head -n 1 "$work/$1"; }
# is_usage <file>: the file holds the usage with both options.
is_usage() {
    grep -qxF 'Usage: mv48t-tool [options]' "$work/$1" && grep -q '^  -h, --help ' "$work/$1" \
        && grep -q '^  -V, --version ' "$work/$1"
}

for args in "--help" "-h" "-platform offscreen --help" "--style Fusion -h"; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    run $args
    [ "$status" = 0 ] || problem "'$args' exits with $status"
    [ "$(first_line out)" = 'Usage: mv48t-tool [options]' ] || problem "'$args' begins with: $(first_line out)"
    is_usage out || problem "'$args' does not list -h, --help and -V, --version"
    [ -s "$work/err" ] && problem "'$args' writes to standard error: $(cat "$work/err")"
done

run --version
[ "$status" = 0 ] || problem "--version exits with $status"
[ "$(cat "$work/out")" = "mv48t-tool $version" ] && [ "$(lines out)" = 1 ] \
    || problem "--version prints: $(cat "$work/out")"

# Qt takes out its own options (-style Fusion, -reverse, -qwindowtitle T): only what is left is named.
for case in "--frobnicate|unknown option '--frobnicate'" "-x|unknown option '-x'" "COM1|unexpected argument 'COM1'" \
            "-style Fusion -reverse -qwindowtitle T --frobnicate|unknown option '--frobnicate'" \
            "-platform|option '-platform' needs a value"; do
    args=${case%%|*}
    # shellcheck disable=SC2086 # the arguments are split on purpose
    run_offscreen $args
    [ "$status" = 2 ] || problem "'$args' exits with $status, expected 2"
    [ "$(first_line err)" = "mv48t-tool: ${case#*|}" ] || problem "'$args' says: $(first_line err)"
    is_usage err || problem "'$args' does not print the usage to standard error"
    [ -s "$work/out" ] && problem "'$args' writes to standard output: $(cat "$work/out")"
done

# A file at the file-size limit (ulimit -f) takes no more, and the program is not ended for it:
# the traffic log says why it stopped.
(
    ulimit -f 0
    exec "$program" --version >"$work/out" 2>"$work/err"
)
status=$?
[ "$status" -lt 128 ] || problem "--version into a file at the size limit dies of signal $((status - 128))"

run
[ "$status" != 0 ] || problem "without a display the program exits with 0"
[ "$status" -lt 128 ] || problem "without a display the program dies of signal $((status - 128))"
[ "$(lines err)" = 1 ] || problem "without a display standard error has $(lines err) lines: $(cat "$work/err")"
case $(first_line err) in
    "mv48t-tool: no display: set DISPLAY or WAYLAND_DISPLAY"*) ;;
    *) problem "without a display the program says: $(first_line err)" ;;
esac
[ -s "$work/out" ] && problem "without a display the program writes to standard output: $(cat "$work/out")"

if [ "$problems" -ne 0 ]; then
    echo "$problems fault(s)" >&2
    exit 1
fi
echo "the command line behaves without a display"
