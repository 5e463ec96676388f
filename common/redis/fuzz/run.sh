#!/usr/bin/env bash
# Fuzzes the Redis reply parser for a bounded time.
exec bash "$(dirname "$0")/../../../scripts/lib/fuzz-target.sh" common_redis_reply_fuzz "${VT_FUZZ_SECONDS:-30}"
