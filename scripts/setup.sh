#!/usr/bin/env bash
# Installs the Debian packages of scripts/debian-packages.txt that are missing, then configures the
# build folder given as $1 (default: build) unless it is configured already. Further arguments go
# to CMake. Idempotent and quick when nothing changed.
# The Qt version is 5 unless QUORVANE_QT=6 or -DQUORVANE_QT=6 asks for Qt 6, whose packages (the
# lines marked "qt6:") are installed only then. A build folder keeps the version it was made with.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-"$here/build"}
shift || true

qt=${QUORVANE_QT:-}
for argument in "$@"; do
  case "$argument" in -DQUORVANE_QT=*) qt=${argument#-DQUORVANE_QT=} ;; esac
done
configured=""
if [ -f "$build/CMakeCache.txt" ]; then
  configured=$(sed -n 's/^QUORVANE_QT:[A-Z]*=//p' "$build/CMakeCache.txt")
  configured=${configured:-5}
fi
if [ -n "$qt" ] && [ -n "$configured" ] && [ "$qt" != "$configured" ]; then
  echo "$build is configured for Qt $configured, not Qt $qt: choose another build folder" >&2
  exit 2
fi
qt=${qt:-${configured:-5}}
case "$qt" in
5 | 6) ;;
*)
  echo "QUORVANE_QT must be 5 or 6, not \"$qt\"" >&2
  exit 2
  ;;
esac

mapfile -t wanted < <(grep -v -e '^#' -e '^[[:space:]]*$' -e '^qt[0-9]:' "$here/scripts/debian-packages.txt"
  sed -n "s/^qt$qt:[[:space:]]*//p" "$here/scripts/debian-packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_QT="$qt" "$@"
fi
