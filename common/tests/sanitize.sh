#!/usr/bin/env bash
# Builds the service frame's tests under ThreadSanitizer and AddressSanitizer, each in a
# build folder of its own, and runs them: the wake-up descriptor that Run closes while
# other threads of the service report their state is only checked reliably this way.
# Usage: sanitize.sh [thread|address]... (both by default). Exits non-zero when a build
# fails or a sanitizer reports.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/sanitize.sh"

runTests() {
  local build=$1
  # The process cases fork: a child would write again what the parent's redirected
  # output still buffers, so they run under ctest, one per process, and not here.
  "$build/common/service/tests/common_service_tests" --gtest_brief=1 --gtest_filter='-ServiceProcess.*'
}

vt_sanitize runTests "common_service_tests" "$@"
