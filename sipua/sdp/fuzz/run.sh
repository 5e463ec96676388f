#!/usr/bin/env bash
# Fuzzes the SDES crypto reader for a bounded time, seeded with the crypto values of tests/data.
set -euo pipefail
dir=$(dirname "$0")
exec bash "$dir/../../../scripts/lib/fuzz-target.sh" sipua_crypto_fuzz "${VT_FUZZ_SECONDS:-20}" "$dir/../tests/data/crypto"
