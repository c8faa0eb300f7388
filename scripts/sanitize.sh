#!/usr/bin/env bash
# Builds the tests in a build folder of their own with sanitizers and runs them through CTest.
#   scripts/sanitize.sh          AddressSanitizer and UndefinedBehaviorSanitizer, leaks checked
#                                (build-asan; every test)
#   scripts/sanitize.sh thread   ThreadSanitizer (build-tsan; the tests that run the worker thread
#                                or the parallel pixel loops)
# Qt, OpenCV and Exiv2 are the system's, uninstrumented. Further arguments go to ctest.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# A clone in another folder still hits the compiler cache.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
mode=${1:-address}
shift || true
jobs=$(nproc)

case "$mode" in
address)
  build=${QUORVANE_ASAN_DIR:-"$here/build-asan"}
  "$here/scripts/setup.sh" "$build" -DQUORVANE_SANITIZE=address,undefined \
    -DQUORVANE_BUILD_BENCHMARKS=OFF
  cmake --build "$build" -j "$jobs"
  cd "$build"
  # Tests labelled "nosanitize" are too slow under the sanitizer (see their CMakeLists.txt). The
  # leak checker's tracer now and then crashes at exit while the toolkit's threads wind down
  # ("Tracer caught signal 11"); a test gets a second run for that, and a real leak fails both.
  ctest --output-on-failure -j "$jobs" -LE nosanitize --repeat until-pass:2 "$@"
  ;;
thread)
  build=${QUORVANE_TSAN_DIR:-"$here/build-tsan"}
  "$here/scripts/setup.sh" "$build" -DQUORVANE_SANITIZE=thread -DQUORVANE_BUILD_BENCHMARKS=OFF
  # Every test that runs work beside the GUI thread or OpenCV's parallel loops: the registration
  # stages, local alignment, tone matching, the removal, the seam blend, the edit document, the
  # tools, and the main window's commands and input, which align, remove and replace the photo.
  tests=(test_workflow test_foregroundmap test_donorpixels test_autotool test_markertool
    test_registration test_localalignment test_tonematch test_consensusremoval test_seamblend
    test_editdocument test_mainwindow_commands test_mainwindow_input)
  for target in "${tests[@]}"; do
    cmake --build "$build" -j "$jobs" --target "$target"
  done
  cd "$build"
  # tests/tsan.supp names what the uninstrumented libraries synchronise out of the sanitizer's sight.
  # The tests run OpenCV's loops on plain threads the sanitizer sees (tests/opencvthreads.cpp).
  pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/tests/tsan.supp ${TSAN_OPTIONS:-}" \
    ctest --output-on-failure -R "$pattern" "$@"
  ;;
*)
  echo "usage: $0 [address|thread] [ctest arguments]" >&2
  exit 2
  ;;
esac
