#!/usr/bin/env bash
# Takes pictures of the real windows, in English and in Russian, with the compiled-in style sheet.
# Usage: scripts/screenshots.sh [output folder] [build folder]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-"$here/build/screenshots"}
build=${2:-${QUORVANE_BUILD_DIR:-"$here/build"}}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target quorvane_screenshots -j 2
mkdir -p "$out"
for language in en ru; do
  QT_QPA_PLATFORM=offscreen "$build/resources/quorvane_screenshots" "$out" "$language"
done
