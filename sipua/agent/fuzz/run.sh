#!/usr/bin/env bash
# Fuzzes the readers of received messages for a bounded time, seeded with the messages of tests/data.
set -euo pipefail
dir=$(dirname "$0")
exec bash "$dir/../../../scripts/lib/fuzz-target.sh" sipua_message_reading_fuzz "${VT_FUZZ_SECONDS:-20}" "$dir/../tests/data/messages"
