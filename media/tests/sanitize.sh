#!/usr/bin/env bash
# Builds the media engine tests under ThreadSanitizer and AddressSanitizer, each in a
# build folder of its own, and runs them (the loopback, SRTP and file tests; the codec
# and packet tests ride along). Usage: sanitize.sh [thread|address]... (both by
# default). Exits non-zero when a build fails or a sanitizer reports.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(thread address)
jobs=${VT_JOBS:-3}
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1

for kind in "${kinds[@]}"; do
  case $kind in
    thread|address) ;;
    *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
  esac
  build=${VT_SANITIZE_BUILD_ROOT:-$root/build}/sanitize-$kind
  flags="-fsanitize=$kind -fno-omit-frame-pointer -g1 -O1"
  [ "$kind" = thread ] && flags="$flags -Wno-tsan"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$kind" >/dev/null
  ninja -C "$build" -j"$jobs" media_engine_tests media_file_tests media_rtp_tests sipua_media_tests
  echo "== $kind sanitizer"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  export ASAN_OPTIONS="detect_leaks=1 halt_on_error=1"
  "$build/media/tests/media_rtp_tests" --gtest_brief=1
  # The tone-per-codec table checks audio quality, which a sanitizer's slowdown spoils
  # (late ticks, concealment): two of its rows run here, the other tests run whole.
  "$build/media/tests/media_engine_tests" --gtest_brief=1 \
    --gtest_filter="-Codecs/EngineTone.*:Codecs/EngineTone.*/PCMU_20ms:Codecs/EngineTone.*/G722_20ms"
  "$build/media/tests/media_file_tests" --gtest_brief=1
  "$build/sipua/media/tests/sipua_media_tests" --gtest_brief=1
done
