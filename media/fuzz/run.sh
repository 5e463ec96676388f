#!/usr/bin/env bash
# Fuzzes the media packet parsers for a bounded time, seeded from the test captures.
dir=$(dirname "$0")
exec bash "$dir/../../scripts/lib/fuzz-target.sh" media_rtp_fuzz "${VT_FUZZ_SECONDS:-30}" "$dir/../tests/data/rtp"
