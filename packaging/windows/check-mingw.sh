#!/usr/bin/env bash
# The libraries that link no Qt (core, serial, modbus, net, device, detect, recorder, config, the
# command line's and the simulated module's), cross-compiled for Windows with MinGW-w64, warnings as
# errors: a check of the Windows build that needs no Qt built for Windows.
#
#   packaging/windows/check-mingw.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p "$1"
build=$(cd "$1" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
packaging/windows/header-packages.sh "$build/packages"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMV48T_WERROR=ON -DMV48T_QT=OFF \
    -DCMAKE_TOOLCHAIN_FILE=packaging/windows/mingw64.cmake \
    -Dnlohmann_json_DIR="$build/packages/cmake/nlohmann_json" -DCLI11_DIR="$build/packages/cmake/CLI11" >/dev/null
cmake --build "$build" -j "$jobs"
