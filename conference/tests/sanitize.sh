#!/usr/bin/env bash
# Builds the conference unit tests (the mix with its threads, the rooms and their calls
# over a library that takes every account) under ThreadSanitizer and AddressSanitizer,
# each in a build folder of its own, and runs them: a room's changes race the mix's
# threads only there. Usage: sanitize.sh [thread|address]... (both by default). Exits
# non-zero when a build fails or a sanitizer reports.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/sanitize.sh"

runTests() {
  local build=$1
  "$build/conference/tests/conference_unit_tests" --gtest_brief=1
}

vt_sanitize runTests "conference_unit_tests" "$@"
