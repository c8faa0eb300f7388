#!/usr/bin/env bash
# Builds the editor and starts it, optionally with a photo: scripts/run.sh [photo]
# QUORVANE_QT=6 builds it with Qt 6, in build-qt6.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$here/build"
[ "${QUORVANE_QT:-5}" = 5 ] || build="$here/build-qt${QUORVANE_QT}"
"$here/scripts/setup.sh" "$build"
cmake --build "$build" --target quorvane -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: run this from a desktop session (or under xvfb-run) to see the editor." >&2
  exit 1
fi
exec "$build/app/quorvane" "$@"
