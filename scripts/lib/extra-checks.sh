#!/usr/bin/env bash
# Checks beyond the unit and component tests, run once per test run: each folder's
# fuzz/run.sh (bounded, VT_FUZZ_SECONDS each) and tests/sanitize.sh (the data-path
# tests under ThreadSanitizer and AddressSanitizer). Exits non-zero if any fails.
set -uo pipefail
source "$(dirname "$0")/common.sh"
export VT_FUZZ_SECONDS=${VT_FUZZ_SECONDS:-10}
failed=()
for check in "$VT_ROOT"/*/fuzz/run.sh "$VT_ROOT"/*/*/fuzz/run.sh "$VT_ROOT"/*/tests/sanitize.sh; do
  [ -f "$check" ] || continue
  name=${check#"$VT_ROOT"/}
  vt_say "extra check: $name"
  if ! bash "$check" >"$VT_ROOT/build/extra-check.log" 2>&1; then
    tail -n 40 "$VT_ROOT/build/extra-check.log"
    failed+=("$name")
  else
    tail -n 3 "$VT_ROOT/build/extra-check.log"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "extra checks failed: ${failed[*]}"
  exit 1
fi
