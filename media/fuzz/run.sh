#!/usr/bin/env bash
# Fuzzes the media packet and payload parsers and the codec glue's decoders for a bounded time, seeded from the test data.
set -euo pipefail
dir=$(dirname "$0")
seconds=${VT_FUZZ_SECONDS:-30}
each=$(( seconds / 4 > 0 ? seconds / 4 : 1 ))
bash "$dir/../../scripts/lib/fuzz-target.sh" media_rtp_fuzz "$each" "$dir/../tests/data/rtp"
bash "$dir/../../scripts/lib/fuzz-target.sh" media_payload_fuzz "$each"
bash "$dir/../../scripts/lib/fuzz-target.sh" media_wav_fuzz "$each"
bash "$dir/../../scripts/lib/fuzz-target.sh" media_glue_fuzz "$each"
