#!/usr/bin/env bash
# Fuzzes the fmtp parser for a bounded time, seeded with the fmtp lines of tests/data.
set -euo pipefail
dir=$(dirname "$0")
exec bash "$dir/../../../scripts/lib/fuzz-target.sh" sipua_fmtp_fuzz "${VT_FUZZ_SECONDS:-20}" "$dir/../tests/data/fmtp"
