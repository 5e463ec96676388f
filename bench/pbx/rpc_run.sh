#!/usr/bin/env bash
# Management RPC latency through TLS (p50/p99 of Ping, CallSessionList, ExtensionList,
# SystemSummaryList) and Pings/s through the dispatcher, against a private PostgreSQL and
# Redis on free loopback ports (stopped at the end).
#   bench/pbx/rpc_run.sh [build-dir]     (default build/test; pbx_rpc_bench must be built)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"

BUILD=${1:-$VT_ROOT/build/test}
PROGRAM=$BUILD/bench/pbx/pbx_rpc_bench
[ -x "$PROGRAM" ] || vt_die "build pbx_rpc_bench first (ninja -C $BUILD pbx_rpc_bench)"

VT_TEST_ROOT=$(mktemp -d /tmp/vantrel-bench.XXXXXX)
chmod 755 "$VT_TEST_ROOT"
export VT_TEST_ROOT VT_PG_HOST=127.0.0.1 VT_PG_USER=vornroot VT_PG_DB=vorn
export VT_PG_PORT=$(vt_free_port) VT_PG_PASSWORD=bench-$RANDOM$RANDOM VT_PG_DATA=$VT_TEST_ROOT/pg
export VT_REDIS_HOST=127.0.0.1 VT_REDIS_PORT=$(vt_free_port) VT_REDIS_DIR=$VT_TEST_ROOT/redis
export VT_REDIS_PASSWORD_FILE=$VT_TEST_ROOT/redis.password
vt_secret_file "$VT_REDIS_PASSWORD_FILE"
VT_REDIS_PASSWORD=$(cat "$VT_REDIS_PASSWORD_FILE")
export VT_REDIS_PASSWORD
cleanup() {
  vt_redis_stop "$VT_REDIS_DIR"
  vt_pg_stop "$VT_PG_DATA"
  rm -rf "$VT_TEST_ROOT"
}
trap cleanup EXIT
vt_pg_start "$VT_PG_DATA" "$VT_PG_PORT" "$VT_PG_PASSWORD"
vt_pg_load_schema "$VT_PG_PORT" "$VT_PG_PASSWORD"
vt_redis_start "$VT_REDIS_DIR" "$VT_REDIS_PORT" "$VT_REDIS_PASSWORD_FILE"
"$PROGRAM"
