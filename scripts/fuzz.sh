#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang in build-fuzz and gives each a bounded
# pass over its committed corpus (tests/fuzz/corpus/<harness>/).
#   scripts/fuzz.sh                 every harness, 2000 runs each (what CI does)
#   scripts/fuzz.sh HARNESS ARGS    one harness with libFuzzer's own arguments, e.g.
#                                   scripts/fuzz.sh fuzz_tools -runs=1000000
# New inputs go to a scratch folder, never into the committed corpus. Crash, timeout, out-of-memory
# and slow-unit reproducers go to build-fuzz/findings/<harness>/, which is kept; every harness runs,
# and the script fails when any of them failed or took QUORVANE_FUZZ_SLOW_SECONDS (default 2) or
# more on one input: no sound input takes one, and a small input that stalls is a fault too.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
build=${QUORVANE_FUZZ_DIR:-"$here/build-fuzz"}
harnesses=(fuzz_readimage fuzz_registration fuzz_tools)

if (($#)); then
  harnesses=("$1")
  shift
fi
# QUORVANE_FUZZ_PREBUILT=1 runs the harnesses already in the build folder.
if [ "${QUORVANE_FUZZ_PREBUILT:-0}" != 1 ]; then
  "$here/scripts/setup.sh" "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DQUORVANE_FUZZ=ON \
    -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCHMARKS=OFF
  for harness in "${harnesses[@]}"; do
    cmake --build "$build" -j "$(nproc)" --target "$harness"
  done
fi

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
# Leaks are reported by the sanitizer build of the suite; here they would only be the libraries'.
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings=${QUORVANE_FUZZ_FINDINGS:-"$build/findings"}
slow=${QUORVANE_FUZZ_SLOW_SECONDS:-2}
failed=()
for harness in "${harnesses[@]}"; do
  mkdir -p "$scratch/$harness" "$findings/$harness"
  args=("$@")
  ((${#args[@]})) || args=(-runs=2000)
  echo "== $harness ${args[*]}"
  # libFuzzer only reports a slow input (and keeps it as slow-unit-*); the ones of this run fail it.
  touch "$scratch/started-$harness"
  if ! (cd "$scratch" && "$build/tests/fuzz/$harness" -rss_limit_mb=3072 -timeout=30 \
      -report_slow_units="$slow" -artifact_prefix="$findings/$harness/" "${args[@]}" \
      "$scratch/$harness" "$here/tests/fuzz/corpus/$harness"); then
    failed+=("$harness")
  elif [ -n "$(find "$findings/$harness" -name 'slow-unit-*' -newer "$scratch/started-$harness")" ]; then
    echo "$harness took $slow s or more on an input" >&2
    failed+=("$harness")
  fi
done
if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]}; reproducers are in $findings" >&2
  exit 1
fi
echo "no faults found; reproducers would be in $findings"
