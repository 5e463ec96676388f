#!/usr/bin/env bash
# Builds every benchmark in the test tree, so that a change that breaks one fails the
# test run rather than the next measurement. No benchmark runs here.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib/common.sh"
BUILD=${VT_BUILD_DIR:-$VT_ROOT/build/test}
ninja -C "$BUILD" -j "${VT_JOBS:-$(nproc)}" benches
echo "benchmarks build"
