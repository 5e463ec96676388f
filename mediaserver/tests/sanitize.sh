#!/usr/bin/env bash
# Builds the relay's data-path tests under ThreadSanitizer and AddressSanitizer, each in
# a build folder of its own, and runs them. Usage: sanitize.sh [thread|address]...
# (both by default). Exits non-zero when a build fails or a sanitizer reports.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/sanitize.sh"

runTests() {
  local build=$1 backend
  # The data path on each I/O back end (the io_uring run skips itself where the system
  # refuses io_uring).
  for backend in epoll io_uring; do
    echo "-- $backend"
    VT_RELAY_IO_BACKEND=$backend "$build/mediaserver/tests/mediaserver_relay_tests" --gtest_brief=1
  done
  "$build/rpc/asyncserver/tests/rpc_asyncserver_tests" --gtest_brief=1
}

vt_sanitize runTests "mediaserver_relay_tests rpc_asyncserver_tests" "$@"
