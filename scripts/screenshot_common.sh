# What the screenshot scripts share: the build, a throwaway folder with the simulated module, the
# window's settings for it and the run under Xvfb. Sourced; needs bash, and the repository's root
# as the working directory.
source scripts/deps.sh
source scripts/simulator.sh

# prepare_screenshot <name>
# Installs what is missing, builds MV48T_BUILD_DIR (default build/), and makes the throwaway
# folder, removed at exit with the simulator. Sets build_dir (absolute, since the tool is started
# from inside Xvfb's shell) and work.
prepare_screenshot() {
    ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" xvfb xauth xdotool imagemagick
    build_dir=$(realpath -m "${MV48T_BUILD_DIR:-build}")
    configure_and_build "$build_dir"
    work=$(mktemp -d -t "mv48t-$1.XXXXXX")
    trap 'stop_simulator; rm -rf "$work"' EXIT
    trap 'exit 130' INT TERM
}

# run_under_xvfb <screen> <drive script> [arguments...]
# Runs the drive script under Xvfb at the screen size given ("1280x900"), the tool's settings from
# <work>/config (see write_window_settings); the script finds scripts/screenshot_drive.sh in
# $MV48T_DRIVE.
run_under_xvfb() {
    local screen=$1
    shift
    XDG_CONFIG_HOME="$work/config" LANG=C.UTF-8 MV48T_DRIVE="$PWD/scripts/screenshot_drive.sh" \
        xvfb-run -a -s "-screen 0 ${screen}x24" bash "$@"
}

# requests_heard: how many requests the simulated module heard.
requests_heard() { grep -c ' RX ' "$work/sim.log" || true; }

# fail_shot <message>: says why no picture was made, with the tool's output, and exits.
fail_shot() {
    echo "$1" >&2
    sed 's/^/tool: /' "$work/shot.log" >&2
    exit 1
}
