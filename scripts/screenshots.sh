#!/usr/bin/env bash
# Takes pictures of the real windows, in English and in Russian, with the compiled-in style sheet:
# the dialogs, and the main window empty, with a photo, and with two alternates in manual and in
# auto mode. The photos come from the shared test data (median/), when it is there.
# Usage: scripts/screenshots.sh [output folder] [build folder]
# QUORVANE_QT=6 takes them with Qt 6, from build-qt6 unless a build folder is named.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
default_build="$here/build"
[ "${QUORVANE_QT:-5}" = 5 ] || default_build="$here/build-qt${QUORVANE_QT}"
build=${2:-${QUORVANE_BUILD_DIR:-"$default_build"}}
out=${1:-"$build/screenshots"}
data=${QUORVANE_TEST_DATA:-"$here/../shared/data"}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_QT="${QUORVANE_QT:-5}"
fi
cmake --build "$build" --target quorvane_screenshots -j 2
mkdir -p "$out"
photos=()
for name in IMG-3398.JPG IMG-3399.JPG IMG-3400.JPG; do
  if [ -f "$data/median/$name" ]; then photos+=("$data/median/$name"); fi
done
# The tool writes settings: keep them away from the user's own.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
for language in en ru; do
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" QT_QPA_PLATFORM=offscreen \
    "$build/devtools/quorvane_screenshots" "$out" "$language" "${photos[@]}"
done
