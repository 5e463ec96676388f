#!/usr/bin/env bash
# Builds the PBX's call-record tests (the call-record thread against PostgreSQL, the
# sender's transfer thread against an HTTP receiver) under ThreadSanitizer and
# AddressSanitizer, each in a build folder of its own, and runs them against the test
# command's servers: the extra checks run while they are up. The relay client, gateway
# and credential tests are left out: their gRPC and SIP libraries would add about 170
# compiles per sanitizer. Usage: sanitize.sh [thread|address]... (both by default).
# Exits non-zero when a build fails or a sanitizer reports.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/sanitize.sh"

# Without PostgreSQL the record tests would skip, and a skip here passes unseen.
: "${VT_PG_PORT:?PostgreSQL is not up: run this through scripts/test.sh}"

runTests() {
  local build=$1
  "$build/pbx/cdr/pbx_cdr_data_test" --gtest_brief=1
  "$build/pbx/cdr/pbx_cdr_push_test" --gtest_brief=1
}

vt_sanitize runTests "pbx_cdr_data_test pbx_cdr_push_test" "$@"
