#!/usr/bin/env bash
# Fuzzes the dtmf-relay INFO reader for a bounded time, seeded from tests/data/dtmf.
set -euo pipefail
dir=$(dirname "$0")
exec bash "$dir/../../../scripts/lib/fuzz-target.sh" sipua_dtmf_relay_fuzz "${VT_FUZZ_SECONDS:-20}" "$dir/../tests/data/dtmf"
