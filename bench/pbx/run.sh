#!/usr/bin/env bash
# The PBX benchmarks against a private PostgreSQL and Redis on free loopback ports (stopped
# at the end):
#   start    - VantPBX start time and ServerRestart round trip with 10,000 tenants and
#              20 transports (pbx_start_bench);
#   callcore - digest REGISTER and calls through the relay beside Kamailio, measured in
#              the same run (pbx_callcore_bench; see bench/pbx/README.md for its settings);
#   features - trunk and ring-group calls beside direct calls, call-record pushes to a
#              local receiver and the call-record queue at that rate (pbx_feature_bench);
#   presence - MESSAGE/s between registered pairs beside Kamailio, and the busy-lamp
#              fan-out to many watchers of one extension (pbx_presence_bench);
#   rpc      - management RPC latency through TLS (p50/p99 of Ping, CallSessionList,
#              ExtensionList, SystemSummaryList) and Pings/s through the dispatcher
#              (pbx_rpc_bench).
#   bench/pbx/run.sh [build-dir] [start|callcore|features|presence|rpc|all]   (default build/bench, all)
# The programs must be built (ninja -C BUILD pbx_start_bench pbx_callcore_bench pbx_feature_bench
# pbx_presence_bench pbx_rpc_bench), in a Release tree as scripts/run.sh builds the exchange:
# the test build's -O2 costs the PBX a tenth to a sixth more CPU per REGISTER, and is not what runs.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"

BUILD=${1:-$VT_ROOT/build/bench}
WHICH=${2:-all}
PROGRAMS=()
case $WHICH in
  start) PROGRAMS=(pbx_start_bench) ;;
  callcore) PROGRAMS=(pbx_callcore_bench) ;;
  features) PROGRAMS=(pbx_feature_bench) ;;
  presence) PROGRAMS=(pbx_presence_bench) ;;
  rpc) PROGRAMS=(pbx_rpc_bench) ;;
  all) PROGRAMS=(pbx_start_bench pbx_callcore_bench pbx_feature_bench pbx_presence_bench pbx_rpc_bench) ;;
  *) vt_die "unknown benchmark '$WHICH' (start, callcore, features, presence, rpc or all)" ;;
esac
for program in "${PROGRAMS[@]}"; do
  [ -x "$BUILD/bench/pbx/$program" ] || vt_die "build $program first (ninja -C $BUILD $program)"
done
BUILD_TYPE=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt" 2>/dev/null || true)
echo "build: $BUILD (${BUILD_TYPE:-unknown type})"
[ "$BUILD_TYPE" = Release ] || echo "note: not a Release build: the exchange runs as scripts/run.sh builds it (Release)"
# The call-core and presence loads measure Kamailio beside the PBX: without it the run fails.
if [[ " ${PROGRAMS[*]} " == *" pbx_callcore_bench "* || " ${PROGRAMS[*]} " == *" pbx_presence_bench "* ]]; then
  [ -x /usr/sbin/kamailio ] || vt_die "kamailio is not installed (apt-get install kamailio)"
  [ -x /usr/bin/sipp ] || vt_die "sipp is not installed (apt-get install sip-tester)"
fi
if [[ " ${PROGRAMS[*]} " == *" pbx_feature_bench "* ]]; then
  [ -x /usr/bin/sipp ] || vt_die "sipp is not installed (apt-get install sip-tester)"
fi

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
# Larger UDP receive buffers where the system lets us (root in a container often may not).
if [ "$(cat /proc/sys/net/core/rmem_max 2>/dev/null || echo 0)" -lt 4194304 ]; then
  sysctl -q -w net.core.rmem_max=4194304 2>/dev/null || echo "note: net.core.rmem_max stays below 4 MiB"
fi
for program in "${PROGRAMS[@]}"; do
  "$BUILD/bench/pbx/$program"
done
