#!/usr/bin/env bash
# Regenerates the seed files of tests/fuzz/corpus/ with make_corpus (built in build-fuzz by
# scripts/fuzz.sh). Crashers and slow inputs found later are kept beside them under names of their
# own.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${QUORVANE_FUZZ_DIR:-"$here/build-fuzz"}
cmake --build "$build" -j "$(nproc)" --target make_corpus
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen \
  "$build/tests/fuzz/make_corpus" "$here/tests/fuzz/corpus"
du -sh "$here/tests/fuzz/corpus"
