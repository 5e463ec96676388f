#!/usr/bin/env bash
# Fuzzes the "VERS" decipherers (datagrams and media packets) for a bounded time.
set -euo pipefail
dir=$(dirname "$0")
exec bash "$dir/../../../scripts/lib/fuzz-target.sh" sipua_vers_fuzz "${VT_FUZZ_SECONDS:-20}"
