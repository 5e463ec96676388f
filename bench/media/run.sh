#!/usr/bin/env bash
# Builds and runs the media load run. Usage: bench/media/run.sh [pairs] [seconds]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
build=${VT_BUILD_DIR:-$VT_ROOT/build/bench}
cmake -S "$VT_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BENCH=ON >/dev/null
ninja -C "$build" -j "${VT_JOBS:-3}" media_load_bench >/dev/null
exec "$build/bench/media/media_load_bench" "$@"
