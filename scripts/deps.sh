# Installs the Debian packages the tool needs to build, run and be tested. Sourced by run.sh and test.sh.

# Compiler, build system, Qt 6 (Widgets and Serial Port), nlohmann-json for the command line's
# profiles and JSON output, CLI11 for its options, and GoogleTest.
BUILD_PACKAGES=(g++ cmake ninja-build qt6-base-dev qt6-serialport-dev nlohmann-json3-dev
    libcli11-dev libgtest-dev)
# A Ming (Song-style) CJK font, so that the window's Chinese texts render like the original's 宋体,
# and Qt's own translations, for the Chinese texts of its file dialogs, buttons and menus.
RUN_PACKAGES=(fonts-arphic-uming qt6-translations-l10n)
# An independent Modbus master to check the simulated module, pymodbus's Modbus TCP server and socat
# as the peers of the network lines, an X server for screenshots, and what CPack needs to make the
# Debian package (dpkg-shlibdeps and file), with the checkers of the package and of its desktop entry.
PACKAGE_PACKAGES=(dpkg-dev file lintian desktop-file-utils)
# clang and libFuzzer's runtime (a package of its own from Debian 12 on) for the fuzz targets.
FUZZ_PACKAGES=(clang libclang-rt-dev)
# clang-format and clang-tidy for scripts/lint.sh, which test.sh runs, and clang, whose preprocessor
# tells which units changed since their last clean check.
LINT_PACKAGES=(clang-format clang-tidy clang)
# The Windows build (packaging/windows/build.sh): the MinGW-w64 cross-compiler, Wine to run its
# tests (with xdotool to find the window), NSIS for the installer, zip and unzip, dpkg-dev to unpack Qt's
# source package, and Python for the icon.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 nsis zip unzip dpkg-dev python3 xz-utils xvfb xdotool locales)
# The MinGW-w64 cross-compiler, for test.sh's Windows build of the libraries without Qt.
MINGW_PACKAGES=(g++-mingw-w64-x86-64-posix)
TEST_PACKAGES=(mbpoll python3-pymodbus socat xvfb xauth bash-completion "${PACKAGE_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}" "${LINT_PACKAGES[@]}"
    "${MINGW_PACKAGES[@]}")

missing_packages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || echo "$pkg"
    done
}

ensure_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0

    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            apt=(sudo "${apt[@]}")
        else
            echo "Missing packages: ${missing[*]}" >&2
            echo "Install them as root with:" >&2
            echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
            exit 1
        fi
    fi
    echo "Installing: ${missing[*]}"
    "${apt[@]}" update -q
    "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
}

# configure_and_build <build dir> [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@"
    else
        cmake -S . -B "$dir" "$@" >/dev/null
    fi
    cmake --build "$dir"
}
