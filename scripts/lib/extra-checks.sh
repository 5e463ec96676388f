#!/usr/bin/env bash
# Checks beyond the unit and component tests, run once per test run: each folder's
# fuzz/run.sh (bounded, VT_FUZZ_SECONDS each), tests/sanitize.sh (the data-path tests
# under ThreadSanitizer and AddressSanitizer) and bench/build-check.sh (the benchmarks
# still build). Exits non-zero if any fails.
# Usage: extra-checks.sh [all|build|run]. "build" runs the fuzzers and builds the
# sanitizer trees, and "run" runs the sanitizer tests it built: the test command builds
# beside its tests, which mostly wait on peers and timers, and runs the sanitizer tests
# after them, since those take ports the tests use too.
set -uo pipefail
source "$(dirname "$0")/common.sh"
export VT_FUZZ_SECONDS=${VT_FUZZ_SECONDS:-10}
phase=${1:-all}
built=("$VT_ROOT"/bench/build-check.sh "$VT_ROOT"/*/fuzz/run.sh "$VT_ROOT"/*/*/fuzz/run.sh
       "$VT_ROOT"/*/tests/sanitize.sh)
case $phase in
  all) checks=("${built[@]}") ;;
  build) checks=("${built[@]}")
         export VT_SANITIZE_STEP=build ;;
  run) checks=("$VT_ROOT"/*/tests/sanitize.sh)
       export VT_SANITIZE_STEP=run ;;
  *) echo "usage: extra-checks.sh [all|build|run]" >&2; exit 2 ;;
esac
log=$VT_ROOT/build/extra-check-$phase.log
mkdir -p "$VT_ROOT/build"
failed=()
for check in "${checks[@]}"; do
  [ -f "$check" ] || continue
  name=${check#"$VT_ROOT"/}
  vt_say "extra check ($phase): $name"
  if ! bash "$check" >"$log" 2>&1; then
    tail -n 40 "$log"
    failed+=("$name")
  else
    tail -n 3 "$log"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "extra checks failed: ${failed[*]}"
  exit 1
fi
