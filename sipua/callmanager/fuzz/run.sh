#!/usr/bin/env bash
# Fuzzes the transports text reader for a bounded time, seeded from tests/data.
set -euo pipefail
dir=$(dirname "$0")
exec bash "$dir/../../../scripts/lib/fuzz-target.sh" sipua_transports_fuzz "${VT_FUZZ_SECONDS:-20}" "$dir/../tests/data/transports"
