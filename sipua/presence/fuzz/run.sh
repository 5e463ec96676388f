#!/usr/bin/env bash
# Fuzzes the presence reader for a bounded time, seeded with the documents of tests/data.
set -euo pipefail
dir=$(dirname "$0")
exec bash "$dir/../../../scripts/lib/fuzz-target.sh" sipua_presence_fuzz "${VT_FUZZ_SECONDS:-20}" "$dir/../tests/data/pidf"
