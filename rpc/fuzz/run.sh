#!/usr/bin/env bash
# Fuzzes the gRPC peer-address parser and caller check for a bounded time.
exec bash "$(dirname "$0")/../../scripts/lib/fuzz-target.sh" rpc_peer_fuzz "${VT_FUZZ_SECONDS:-30}"
