#!/usr/bin/env bash
# Fuzzes the remote SDP readers for a bounded time each: the SDES crypto values, then whole
# offers through the negotiation, seeded from tests/data.
set -euo pipefail
dir=$(dirname "$0")
bash "$dir/../../../scripts/lib/fuzz-target.sh" sipua_crypto_fuzz "${VT_FUZZ_SECONDS:-20}" "$dir/../tests/data/crypto"
exec bash "$dir/../../../scripts/lib/fuzz-target.sh" sipua_sdp_fuzz "${VT_FUZZ_SECONDS:-20}" "$dir/../tests/data/offers"
