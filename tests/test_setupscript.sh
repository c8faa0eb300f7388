#!/usr/bin/env bash
# scripts/setup.sh installs the Qt 6 packages only for a Qt 6 build, configures a new build folder
# for the Qt asked for, and refuses a folder made with the other one. Stand-ins for dpkg-query
# (nothing installed), apt-get and cmake record what the script asks of them.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'STANDIN'
#!/usr/bin/env bash
exit 1
STANDIN
cat >"$work/bin/apt-get" <<'STANDIN'
#!/usr/bin/env bash
echo "$*" >>"$STANDIN_LOG/apt-get"
STANDIN
cat >"$work/bin/cmake" <<'STANDIN'
#!/usr/bin/env bash
echo "$*" >>"$STANDIN_LOG/cmake"
STANDIN
cat >"$work/bin/sudo" <<'STANDIN'
#!/usr/bin/env bash
exec "$@"
STANDIN
chmod +x "$work/bin/"*

# run NAME [ENV=VALUE...] -- SETUP ARGUMENTS: the status goes to $work/NAME/status.
run() {
  local name=$1
  shift
  local environment=()
  while [ "$1" != -- ]; do
    environment+=("$1")
    shift
  done
  shift
  mkdir -p "$work/$name/log"
  local status=0
  env -u QUORVANE_QT PATH="$work/bin:$PATH" STANDIN_LOG="$work/$name/log" "${environment[@]}" \
    "$here/scripts/setup.sh" "$@" >"$work/$name/output" 2>&1 || status=$?
  echo "$status" >"$work/$name/status"
}
fail() {
  echo "FAIL: $1" >&2
  exit 1
}
installs() { grep -qw -- "$2" "$work/$1/log/apt-get"; }
configured_with() { grep -q -- "$2" "$work/$1/log/cmake"; }

run default -- "$work/default/build"
[ "$(cat "$work/default/status")" = 0 ] || fail "the default setup failed"
installs default qtbase5-dev || fail "the default setup does not install Qt 5"
! installs default qt6-base-dev || fail "the default setup installs Qt 6"
configured_with default "-DQUORVANE_QT=5" || fail "the default build is not configured for Qt 5"

run qt6env QUORVANE_QT=6 -- "$work/qt6env/build"
[ "$(cat "$work/qt6env/status")" = 0 ] || fail "QUORVANE_QT=6 failed"
installs qt6env qt6-base-dev || fail "QUORVANE_QT=6 does not install Qt 6"
installs qt6env qt6-qpa-plugins || fail "QUORVANE_QT=6 does not install the platform plugins"
configured_with qt6env "-DQUORVANE_QT=6" || fail "QUORVANE_QT=6 does not configure for Qt 6"

run qt6arg -- "$work/qt6arg/build" -DQUORVANE_QT=6
installs qt6arg qt6-base-dev || fail "-DQUORVANE_QT=6 does not install Qt 6"

mkdir -p "$work/made5/build"
echo "QUORVANE_QT:STRING=5" >"$work/made5/build/CMakeCache.txt"
run made5 QUORVANE_QT=6 -- "$work/made5/build"
[ "$(cat "$work/made5/status")" = 2 ] || fail "a Qt 5 folder was taken for Qt 6"
[ ! -e "$work/made5/log/cmake" ] || fail "a Qt 5 folder was configured again"
grep -q "choose another build folder" "$work/made5/output" || fail "the refusal says nothing"

mkdir -p "$work/made6/build"
echo "QUORVANE_QT:STRING=6" >"$work/made6/build/CMakeCache.txt"
run made6 -- "$work/made6/build"
[ "$(cat "$work/made6/status")" = 0 ] || fail "a Qt 6 folder failed"
installs made6 qt6-base-dev || fail "a Qt 6 folder does not get the Qt 6 packages"
[ ! -e "$work/made6/log/cmake" ] || fail "a configured folder was configured again"

run badqt QUORVANE_QT=4 -- "$work/badqt/build"
[ "$(cat "$work/badqt/status")" = 2 ] || fail "QUORVANE_QT=4 was accepted"
echo "PASS"
