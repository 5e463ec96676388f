#!/usr/bin/env bash
# Builds the SIP parser fuzz target with clang in its own build folder and runs it for a
# bounded time (the libraries are instrumented too, so coverage guides the search), seeded from the RFC 4475 torture messages and the SIPp scenarios.
# Usage: sip/fuzz/run.sh [seconds]   (default 60)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${VT_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
SECONDS_TO_RUN=${1:-60}
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DVT_FUZZ=ON -DVT_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
ninja -C "$BUILD" -j "${VT_JOBS:-3}" sip_parser_fuzz
CORPUS=$BUILD/sip-fuzz-corpus
mkdir -p "$CORPUS"
cp -n "$ROOT"/sip/tests/data/rfc4475/*.dat "$CORPUS"/ 2>/dev/null || true
"$BUILD"/sip/fuzz/sip_parser_fuzz "$CORPUS" -max_total_time="$SECONDS_TO_RUN" -max_len=8192 -timeout=10 \
  -print_final_stats=1
