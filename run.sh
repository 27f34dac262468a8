#!/usr/bin/env bash
# Sets up what is missing, builds, and starts the tool.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
configure_and_build build

exec build/bin/mv48t-tool "$@"
