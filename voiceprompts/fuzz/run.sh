#!/usr/bin/env bash
# Fuzzes the WAVE reader for a bounded time (at most 20 s), seeded with the prompt clips:
# those of the test build (VT_BUILD_DIR, else build/test) when it has them, else clips
# spoken into the fuzz build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VT_FUZZ_BUILD_DIR:-$root/build/fuzz}
main=${VT_BUILD_DIR:-$root/build/test}
seconds=${VT_FUZZ_SECONDS:-20}
[ "$seconds" -gt 20 ] && seconds=20
clips=$main/voiceprompts/wav
if ! compgen -G "$clips/english/*.wav" >/dev/null || ! compgen -G "$clips/mandarin/*.wav" >/dev/null; then
  clips=$build/voiceprompts/wav
  export VT_FUZZ_EXTRA_TARGETS="voiceprompts_english_wavs voiceprompts_mandarin_wavs"
fi
exec bash "$root/scripts/lib/fuzz-target.sh" voiceprompts_wave_fuzz "$seconds" "$clips/english" "$clips/mandarin"
