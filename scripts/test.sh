#!/usr/bin/env bash
# Builds everything and runs every test through CTest on Qt's offscreen platform.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUORVANE_BUILD_DIR:-"$here/build"}
"$here/scripts/setup.sh" "$build"
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
