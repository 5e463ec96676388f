#!/usr/bin/env bash
# Builds and runs the media load run beside rtpengine (rtpengine-daemon, userspace,
# required: the run fails without it), which transcodes the same bridged calls.
# Usage: bench/media/run.sh [calls per case] [seconds]
# VT_BUILD_DIR picks the build (default build/bench, configured here for a release build).
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
source "$VT_ROOT/bench/common/rtpengine.sh"
build=${VT_BUILD_DIR:-$VT_ROOT/build/bench}
if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$VT_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BENCH=ON >/dev/null
fi
cmake --build "$build" --target media_load_bench -- -j "${VT_JOBS:-3}" >/dev/null
seconds=${2:-5}
work=$(mktemp -d)
cleanup() {
    rtpengine_stop
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
# Four cases of warm-up and measurement, with room for setting up the calls.
rtpengine_start "$work" $(( (${seconds%.*} + 30) * 4 + 60 )) || exit 1
status=0
"$build/bench/media/media_load_bench" --ng "$rtpengine_ng" --pid "$rtpengine_pid" "${1:-50}" "$seconds" || status=$?
if [[ $status -ne 0 ]]; then
    echo "rtpengine's last lines:" >&2
    tail -5 "$work/rtpengine.log" >&2
fi
exit $status
