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
# The folders given are taken from where the user stands, before the build moves to the sources.
modules=$(cd "$modules" && pwd)
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
cd "$(dirname "$0")/../.."
root=$(pwd)

source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

qt=$(packaging/windows/build-qt.sh --modules "$modules" --cache "$cache" --jobs "$jobs" | tail -n 1)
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
# A new prefix takes Wine a while to make: made here, and waited for, before the first test
# program runs; without the .NET and HTML engines, whose installers it would offer.
wineserver=/usr/lib/wine/wineserver64
[ -f "$WINEPREFIX/system.reg" ] || WINEDLLOVERRIDES="mscoree,mshtml=" $wine wineboot --init
"$wineserver" -w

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
    # They run in a Chinese and in a Western locale.
    for locale in zh_CN en_US; do
        locale -a | grep -qx "$locale.utf8" || localedef -i "$locale" -c -f UTF-8 "$locale.UTF-8"
    done
    packaging/windows/wine-tests.sh "$build" "$linux"
fi

# The application folder: the programs, the Qt libraries and plugins they load, the MinGW runtime,
# Qt's own Chinese translations, the icon the installer shows, and the licences of them all.
version=$(sed -n 's/^project(mv48t-tool VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage="$build/stage/mv48t-tool-$version"
dist="$build/dist"
rm -rf "$stage" "$dist" && mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$dist"
cp "$build/bin/mv48t-tool.exe" "$build/bin/mv48t.exe" "$stage/"
for lib in Core Gui Widgets SerialPort; do cp "$qt/bin/Qt6$lib.dll" "$stage/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" "$winpthread/libwinpthread-1.dll" "$stage/"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$stage/translations/" 2>/dev/null || true
cp "$build/mv48t-tool.ico" "$stage/"
x86_64-w64-mingw32-strip "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll

# The licences, and the exact Qt sources beside the downloads: Qt Base as Debian's source package,
# Qt Serial Port as its tarball.
qtbase_dsc=$(find "$cache/src" -maxdepth 1 -name 'qt6-base_*.dsc' | head -n 1)
serialport_tarball="$modules/qtserialport-everywhere-src-6.4.2.tar.xz"
mkdir -p "$stage/licenses/Qt" "$stage/licenses/MinGW" "$dist/source"
cp LICENSE "$stage/LICENSE.txt"
sed -e "s|@VERSION@|$version|" \
    -e "s|@QTBASE_SOURCE@|Debian 12's source package $(basename "$qtbase_dsc" .dsc)|" \
    -e "s|@SERIALPORT_SOURCE@|$(basename "$serialport_tarball") (sha256 $(sha256sum "$serialport_tarball" | cut -d' ' -f1))|" \
    packaging/windows/LICENSES.txt >"$stage/LICENSES.txt"
qtbase_src=$(find "$cache/src" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
cp "$qtbase_src/LICENSES/LGPL-3.0-only.txt" "$qtbase_src/LICENSES/GPL-3.0-only.txt" "$stage/licenses/Qt/"
cp "$qtbase_src/debian/copyright" "$stage/licenses/Qt/qtbase-copyright.txt"
copyright_of() { cp -L "/usr/share/doc/$(dpkg -S "$(realpath "$1")" | head -n 1 | cut -d: -f1)/copyright" "$2"; }
copyright_of "$runtime/libstdc++-6.dll" "$stage/licenses/MinGW/gcc-runtime-copyright.txt"
copyright_of "$winpthread/libwinpthread-1.dll" "$stage/licenses/MinGW/mingw-w64-copyright.txt"
cp "$cache/src"/qt6-base_*.dsc "$cache/src"/qt6-base_*.tar.* "$serialport_tarball" "$dist/source/"

# The uninstaller removes what the installer put down and nothing else: every file of the
# folder, then each of its folders (inner ones first) when nothing else is left in it.
installed="$build/stage/installed-files.nsh"
(
    cd "$stage"
    find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|\$|$$|g; s|.*|Delete "$INSTDIR\\&"|'
    find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|\$|$$|g; s|.*|RMDir "$INSTDIR\\&"|'
) >"$installed"

zip_file="mv48t-tool-$version-windows-x64.zip"
setup_file="mv48t-tool-$version-setup.exe"
(cd "$build/stage" && zip -qr "$dist/$zip_file" "mv48t-tool-$version")
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DINSTALLED_FILES="$installed" \
    -DOUTFILE="$dist/$setup_file" packaging/windows/installer.nsi
# The checksums a user compares a download with.
(cd "$dist" && sha256sum "$zip_file" "$setup_file" >SHA256SUMS)
if [ "$tests" = 1 ]; then
    # The zip's programs run from its folder alone.
    unpacked=$(mktemp -d)
    unzip -q "$dist/mv48t-tool-$version-windows-x64.zip" -d "$unpacked"
    WINEPATH= "$emulator" "$unpacked/mv48t-tool-$version/mv48t.exe" --version | tee "$unpacked/version"
    grep -q 'LICENSES.txt' "$unpacked/version" || { echo "build.sh: --version names no licences" >&2; exit 1; }
    for licence in LICENSE.txt LICENSES.txt licenses/Qt/LGPL-3.0-only.txt licenses/MinGW/gcc-runtime-copyright.txt; do
        [ -s "$unpacked/mv48t-tool-$version/$licence" ] || { echo "build.sh: the zip lacks $licence" >&2; exit 1; }
    done
    rm -rf "$unpacked"
    packaging/windows/check-installer.sh "$dist/mv48t-tool-$version-setup.exe" "$emulator"
fi
ls -l "$dist"
