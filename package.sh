#!/usr/bin/env bash
# Sets up what is missing, builds a Release in build-release/ and makes the Debian package
# build-release/mv48t-tool_<version>_<architecture>.deb. Install it with
#   sudo apt install ./build-release/mv48t-tool_*.deb
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

# dpkg-shlibdeps (from dpkg-dev) finds the library packages the programs need; lintian checks
# the result.
ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

# Compiled and linked with Debian's hardening flags (dpkg-buildflags).
configure_and_build build-release -DCMAKE_BUILD_TYPE=Release -DMV48T_TESTS=OFF -DMV48T_HARDENING=ON
rm -f build-release/mv48t-tool_*.deb
(cd build-release && cpack -G DEB)

deb=$(ls build-release/mv48t-tool_*.deb)
echo "== $deb"
dpkg-deb --field "$deb" Package Version Architecture Maintainer Depends
bash tests/package/lint_deb.sh "$deb" hardened
