#!/usr/bin/env bash
# Builds the sample buffer's tests (the writer thread against the consumer thread) under
# ThreadSanitizer and AddressSanitizer, each in a build folder of its own, and runs them.
# Usage: sanitize.sh [thread|address]... (both by default). Exits non-zero when a build
# fails or a sanitizer reports.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/sanitize.sh"

runTests() {
  "$1/voiceprompts/tests/voiceprompts_buffer_tests" --gtest_brief=1
}

vt_sanitize runTests voiceprompts_buffer_tests "$@"
