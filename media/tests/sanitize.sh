#!/usr/bin/env bash
# Builds the media engine tests under ThreadSanitizer and AddressSanitizer, each in a
# build folder of its own, and runs them (the loopback, SRTP and file tests; the codec
# and packet tests ride along). Usage: sanitize.sh [thread|address]... (both by
# default). Exits non-zero when a build fails or a sanitizer reports.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/sanitize.sh"

runTests() {
  local build=$1
  "$build/media/tests/media_rtp_tests" --gtest_brief=1
  # The tone-per-codec table checks audio quality, which a sanitizer's slowdown spoils
  # (late ticks, concealment): two of its rows run here, the other tests run whole.
  "$build/media/tests/media_engine_tests" --gtest_brief=1 --gtest_filter="-Codecs/EngineTone.*"
  "$build/media/tests/media_engine_tests" --gtest_brief=1 \
    --gtest_filter="Codecs/EngineTone.*/PCMU_20ms:Codecs/EngineTone.*/G722_20ms"
  "$build/media/tests/media_file_tests" --gtest_brief=1
  "$build/sipua/media/tests/sipua_media_tests" --gtest_brief=1
}

vt_sanitize runTests "media_engine_tests media_file_tests media_rtp_tests sipua_media_tests" "$@"
