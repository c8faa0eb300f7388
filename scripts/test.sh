#!/usr/bin/env bash
# Builds everything and runs every test through CTest on Qt's offscreen platform.
# QUORVANE_QT=6 builds with Qt 6, in build-qt6 unless QUORVANE_BUILD_DIR names another folder.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
default_build="$here/build"
[ "${QUORVANE_QT:-5}" = 5 ] || default_build="$here/build-qt${QUORVANE_QT}"
build=${QUORVANE_BUILD_DIR:-"$default_build"}
"$here/scripts/setup.sh" "$build"
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
