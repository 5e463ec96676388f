#!/usr/bin/env bash
# Fuzzes the WAVE reader for a bounded time (at most 20 s), seeded with the prompt clips
# that the build speaks into the fuzz build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VT_FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${VT_FUZZ_SECONDS:-20}
[ "$seconds" -gt 20 ] && seconds=20
exec bash "$root/scripts/lib/fuzz-target.sh" voiceprompts_wave_fuzz "$seconds" \
  "$build/voiceprompts/wav/english" "$build/voiceprompts/wav/mandarin"
