#!/usr/bin/env bash
# Remakes the committed bitmaps and grey icon twins from the drawings in resources/img and resources/art.
# Usage: resources/make-images.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-"$here/../build"}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target quorvane_make_images
QT_QPA_PLATFORM=offscreen "$build/devtools/quorvane_make_images" "$here"
