#!/usr/bin/env bash
# Cross-builds Qt 6.4.2 for 64-bit Windows with MinGW-w64 (POSIX threads) into a cache folder that
# later runs reuse: qtbase from Debian 12's source package, Qt Serial Port from its
# tarball (checked against SHA256SUMS), and GoogleTest for the unit tests. Host tools come from
# Debian's own Qt 6.
#
#   packaging/windows/build-qt.sh --modules DIR [--cache DIR] [--jobs N]
#
#   --modules DIR  the folder with qtserialport-everywhere-src-6.4.2.tar.xz and SHA256SUMS
#   --cache DIR    where Qt is built and installed (default: ~/.cache/mv48t-windows)
#
# Prints the Qt prefix on its last line. A prefix that is complete is not built again.
set -euo pipefail

QT_VERSION=6.4.2
modules=""
cache="${XDG_CACHE_HOME:-$HOME/.cache}/mv48t-windows"
jobs=$(nproc 2>/dev/null || echo 2)

while [ $# -gt 0 ]; do
    case "$1" in
    --modules) modules=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build-qt.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
done
[ -n "$modules" ] || { echo "build-qt.sh: --modules DIR is required (see --help)" >&2; exit 2; }
modules=$(cd "$modules" && pwd)
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

prefix="$cache/qt-$QT_VERSION-mingw64"
gtest_prefix="$cache/googletest-mingw64"
src="$cache/src"
work="$cache/build"
toolchain="$cache/mingw64.cmake"
stamp="$prefix/.complete"

if [ -f "$stamp" ] && [ -f "$gtest_prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

# The module's source, as the Qt Project tagged it, before anything is unpacked.
(cd "$modules" && sha256sum --check --quiet SHA256SUMS) || {
    echo "build-qt.sh: the module tarballs in $modules do not match their SHA256SUMS" >&2
    exit 1
}

mkdir -p "$src" "$work"

# The CMake toolchain of the MinGW-w64 cross-compiler, for qtbase and GoogleTest. Qt's own
# toolchain file names it, so it is copied where Qt is.
cp "$(dirname "$0")/mingw64.cmake" "$toolchain"

# qtbase: Debian's source package. Its archive needs a deb-src entry for bookworm.
qtbase_src=$(find "$src" -maxdepth 1 -type d -name "qt6-base-$QT_VERSION*" | head -n 1)
if [ -z "$qtbase_src" ]; then
    if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
        [ "$(id -u)" -eq 0 ] || { echo "build-qt.sh: add a deb-src entry for bookworm (as root) first" >&2; exit 1; }
        cat >/etc/apt/sources.list.d/bookworm-src.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        apt-get update -q
    fi
    (cd "$src" && apt-get source --download-only qt6-base >/dev/null && dpkg-source -x --no-check qt6-base_*.dsc >/dev/null)
    qtbase_src=$(find "$src" -maxdepth 1 -type d -name "qt6-base-$QT_VERSION*" | head -n 1)
fi

for module in qtserialport; do
    [ -d "$src/$module-everywhere-src-$QT_VERSION" ] ||
        tar -xJf "$modules/$module-everywhere-src-$QT_VERSION.tar.xz" -C "$src"
done

host=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)

if [ ! -f "$prefix/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
    # Debian's +dfsg source lacks the Wintab headers (no tablet events); no OpenGL, whose dynamic
    # loader the tool does not need; only the modules the tool links, with Qt's own copies of the
    # libraries a Windows system lacks.
    cmake -S "$qtbase_src" -B "$work/qtbase" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "${host[@]}" -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
        -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF \
        -DFEATURE_tabletevent=OFF \
        -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF \
        -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
        -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_doubleconversion=OFF
    cmake --build "$work/qtbase" -j "$jobs"
    cmake --install "$work/qtbase"
fi

for module in qtserialport; do
    [ -f "$work/$module/.installed" ] && continue
    cmake -S "$src/$module-everywhere-src-$QT_VERSION" -B "$work/$module" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF
    cmake --build "$work/$module" -j "$jobs"
    cmake --install "$work/$module"
    touch "$work/$module/.installed"
done
touch "$stamp"

if [ ! -f "$gtest_prefix/.complete" ]; then
    cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
        -Dgtest_disable_pthreads=OFF
    cmake --build "$work/googletest" -j "$jobs"
    cmake --install "$work/googletest"
    touch "$gtest_prefix/.complete"
fi

echo "$prefix"
