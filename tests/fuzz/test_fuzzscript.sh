#!/usr/bin/env bash
# scripts/fuzz.sh keeps what the harnesses find: run over stand-in harnesses, one of which writes a
# reproducer and fails as libFuzzer does, it runs every harness, fails, and leaves the reproducer
# where it says. A harness that only reports a slow input, as libFuzzer does without failing, fails
# the script too, and one that reported it in an earlier run does not.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/tests/fuzz"
for harness in fuzz_readimage fuzz_registration fuzz_tools; do
  cat >"$work/build/tests/fuzz/$harness" <<'HARNESS'
#!/usr/bin/env bash
prefix=
for argument in "$@"; do
  case $argument in -artifact_prefix=*) prefix=${argument#-artifact_prefix=} ;; esac
done
touch "$(dirname "$0")/ran-$(basename "$0")"
if [ "$(basename "$0")" = fuzz_registration ]; then
  printf 'reproducer' >"${prefix}crash-0001"
  exit 1
fi
if [ "$(basename "$0")" = fuzz_tools ] && [ -n "${SLOW_HARNESS:-}" ]; then
  case " $* " in *" -report_slow_units=2 "*) ;; *) exit 3 ;; esac
  echo "Slowest unit: 8 s:"
  printf 'slow input' >"${prefix}slow-unit-0002"
fi
HARNESS
  chmod +x "$work/build/tests/fuzz/$harness"
done

fail() {
  echo "FAIL: $1" >&2
  cat "$work/output" >&2
  exit 1
}
# Runs the script over the stand-ins: the harnesses named run alone; the status is kept in status.
run_script() {
  status=0
  QUORVANE_FUZZ_DIR="$work/build" QUORVANE_FUZZ_PREBUILT=1 "$here/scripts/fuzz.sh" "$@" \
    >"$work/output" 2>&1 || status=$?
}

run_script
[ "$status" -ne 0 ] || fail "a failing harness did not fail the script"
[ -f "$work/build/findings/fuzz_registration/crash-0001" ] || fail "the reproducer is gone"
for harness in fuzz_readimage fuzz_registration fuzz_tools; do
  [ -f "$work/build/tests/fuzz/ran-$harness" ] || fail "$harness did not run"
done
grep -q "$work/build/findings" "$work/output" || fail "the script does not say where the reproducers are"

run_script fuzz_tools
[ "$status" -eq 0 ] || fail "a harness that found nothing failed the script"
SLOW_HARNESS=1 run_script fuzz_tools
[ "$status" -ne 0 ] || fail "a slow input did not fail the script"
[ -f "$work/build/findings/fuzz_tools/slow-unit-0002" ] || fail "the slow input is gone"
grep -q "2 s or more" "$work/output" || fail "the script does not say that an input was slow"
sleep 1
run_script fuzz_tools
[ "$status" -eq 0 ] || fail "a slow input of an earlier run failed the script again"
echo "PASS"
