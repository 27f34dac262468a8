#!/usr/bin/env bash
# Builds the tool for 64-bit Windows on Debian 12, runs its tests under Wine, and packs a zip and an
# installer into build-windows/dist/.
#
#   packaging/windows/build.sh --modules DIR [--cache DIR] [--jobs N] [--no-tests]
#
#   --modules DIR  the folder of the Qt Serial Port 6.4.2 source tarball (see build-qt.sh)
#   --cache DIR    where Qt for Windows is built once and reused (default: ~/.cache/mv48t-windows)
#   --no-tests     build and pack only
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

modules=""
cache="${XDG_CACHE_HOME:-$HOME/.cache}/mv48t-windows"
jobs=$(nproc 2>/dev/null || echo 2)
tests=1
while [ $# -gt 0 ]; do
    case "$1" in
    --modules) modules=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-tests) tests=0; shift ;;
    -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
[ -n "$modules" ] || { echo "build.sh: --modules DIR is required (see --help)" >&2; exit 2; }

source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

qt=$(packaging/windows/build-qt.sh --modules "$modules" --cache "$cache" --jobs "$jobs" | tail -n 1)
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
gtest="$cache/googletest-mingw64"
build="$root/build-windows"

# The header-only libraries come from Debian's packages, offered without /usr/include.
packaging/windows/header-packages.sh "$cache/packages"

# The tests run under Wine in a prefix of their own, with Qt's and MinGW's libraries on its PATH.
export WINEPREFIX="$cache/wine"
export WINEDEBUG=-all WINEARCH=win64
wine=/usr/lib/wine/wine64
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
winpthread=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
emulator="$build/wine-run.sh"
# Wine's drive Z: is the root of the file system.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
mkdir -p "$build"
cat >"$emulator" <<EOF
#!/bin/sh
# Runs a Windows program of the build under Wine, with the libraries it needs on its PATH.
export WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all WINEARCH=win64
# A WINEPATH given, even an empty one, stands: a packed program must run without these folders.
libraries='$(winpath "$qt/bin");$(winpath "$runtime");$(winpath "$winpthread");$(winpath "$gtest/bin")'
export WINEPATH="\${WINEPATH-\$libraries}"
export QT_PLUGIN_PATH="$qt/plugins"
exec $wine "\$@"
EOF
chmod +x "$emulator"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMV48T_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -Dnlohmann_json_DIR="$cache/packages/cmake/nlohmann_json" -DCLI11_DIR="$cache/packages/cmake/CLI11" \
    -DGTest_DIR="$gtest/lib/cmake/GTest" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" \
    -DMV48T_TESTS=$([ "$tests" = 1 ] && echo ON || echo OFF)
cmake --build "$build" -j "$jobs"

if [ "$tests" = 1 ]; then
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j "$jobs"
    # The Windows programs against the Linux simulated module, from a Linux build of its own.
    linux="$build/linux"
    cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMV48T_TESTS=ON >/dev/null
    cmake --build "$linux" -j "$jobs" --target mv48t mv48t-sim mv48t_window_read
    packaging/windows/wine-tests.sh "$build" "$linux"
fi

# The application folder: the programs, the Qt libraries and plugins they load, the MinGW runtime,
# Qt's own Chinese translations and the icon the installer shows.
version=$(sed -n 's/^project(mv48t-tool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage="$build/stage/mv48t-tool-$version"
dist="$build/dist"
rm -rf "$stage" && mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$dist"
cp "$build/bin/mv48t-tool.exe" "$build/bin/mv48t.exe" "$stage/"
for lib in Core Gui Widgets SerialPort; do cp "$qt/bin/Qt6$lib.dll" "$stage/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" "$winpthread/libwinpthread-1.dll" "$stage/"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$stage/translations/" 2>/dev/null || true
cp "$build/mv48t-tool.ico" "$stage/"
x86_64-w64-mingw32-strip "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll

(cd "$build/stage" && rm -f "$dist/mv48t-tool-$version-windows-x64.zip" &&
    zip -qr "$dist/mv48t-tool-$version-windows-x64.zip" "mv48t-tool-$version")
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" \
    -DOUTFILE="$dist/mv48t-tool-$version-setup.exe" packaging/windows/installer.nsi
if [ "$tests" = 1 ]; then
    # The zip's programs run from its folder alone.
    unpacked=$(mktemp -d)
    unzip -q "$dist/mv48t-tool-$version-windows-x64.zip" -d "$unpacked"
    WINEPATH= "$emulator" "$unpacked/mv48t-tool-$version/mv48t.exe" --version
    rm -rf "$unpacked"
    packaging/windows/check-installer.sh "$dist/mv48t-tool-$version-setup.exe" "$emulator"
fi
ls -l "$dist"
