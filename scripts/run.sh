#!/usr/bin/env bash
# Builds the editor and starts it, optionally with a photo: scripts/run.sh [photo]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh" "$here/build"
cmake --build "$here/build" --target quorvane -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: run this from a desktop session (or under xvfb-run) to see the editor." >&2
  exit 1
fi
exec "$here/build/app/quorvane" "$@"
