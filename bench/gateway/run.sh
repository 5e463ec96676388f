#!/usr/bin/env bash
# Load run of the gateway against a static web server, both under the same wrk
# load (64 connections, "Connection: close"), printing requests per second,
# p99 latency and their ratio. Not part of ctest.
#   bench/gateway/run.sh [build-dir]     (default build/test; VantAdminServer must be built)
# Starts its own PostgreSQL, Redis, gateway and nginx on free loopback ports in a
# temporary folder and stops them at the end.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"

BUILD=${1:-$VT_ROOT/build/test}
PROGRAM=$BUILD/restgateway/VantAdminServer
[ -x "$PROGRAM" ] || vt_die "build VantAdminServer first (ninja -C $BUILD VantAdminServer)"
command -v wrk >/dev/null || vt_die "wrk is missing (apt-get install wrk)"
command -v nginx >/dev/null || command -v /usr/sbin/nginx >/dev/null || vt_die "nginx is missing (apt-get install nginx-light)"
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
CONNECTIONS=${VT_BENCH_CONNECTIONS:-64}
DURATION=${VT_BENCH_DURATION:-10s}
THREADS=${VT_BENCH_THREADS:-4}

ROOT=$(mktemp -d /tmp/vantrel-gwbench.XXXXXX)
chmod 755 "$ROOT"
PG_PORT=$(vt_free_port); REDIS_PORT=$(vt_free_port)
HTTP_PORT=$(vt_free_port); HTTPS_PORT=$(vt_free_port); NGINX_PORT=$(vt_free_port)
PG_PASS=bench-$RANDOM$RANDOM
GW_PID=
cleanup() {
  [ -n "$GW_PID" ] && kill "$GW_PID" 2>/dev/null && wait "$GW_PID" 2>/dev/null || true
  [ -f "$ROOT/nginx/nginx.pid" ] && kill "$(cat "$ROOT/nginx/nginx.pid")" 2>/dev/null || true
  vt_redis_stop "$ROOT/redis" || true
  vt_pg_stop "$ROOT/pg" || true
  rm -rf "$ROOT"
}
trap cleanup EXIT

vt_say "PostgreSQL on $PG_PORT, Redis on $REDIS_PORT"
vt_pg_start "$ROOT/pg" "$PG_PORT" "$PG_PASS" >/dev/null
vt_pg_load_schema "$PG_PORT" "$PG_PASS" >/dev/null
vt_redis_start "$ROOT/redis" "$REDIS_PORT" >/dev/null

BIN=$ROOT/bin
mkdir -p "$BIN"
cp "$PROGRAM" "$BIN/"
(umask 077
 openssl rand 48 >"$BIN/password.key"
 openssl rand -base64 18 >"$BIN/admin.password"
 openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
   -keyout "$BIN/server.key" -out "$BIN/server.crt" 2>/dev/null
 cat >"$BIN/system.ini" <<INI
[PBX]
DbHost=127.0.0.1
DbPort=$PG_PORT
DbPass=$PG_PASS
RedisPort=$REDIS_PORT
RpcPort=$(vt_free_port)
[GATEWAY]
RestHttpPort=$HTTP_PORT
RestHttpsPort=$HTTPS_PORT
RestBindAddress=127.0.0.1
[VOICEMAIL]
RpcPort=$(vt_free_port)
[CONF]
RpcPort=$(vt_free_port)
[IVR]
RpcPort=$(vt_free_port)
[CALLQUEUE]
RpcPort=$(vt_free_port)
[MOH]
RpcPort=$(vt_free_port)
[MEDIASERVER]
RpcPort=$(vt_free_port)
[SCHEDULER]
RpcPort=$(vt_free_port)
INI
)
sleep infinity | "$BIN/VantAdminServer" --console >"$ROOT/gateway.log" 2>&1 &
GW_PID=$!
for _ in $(seq 1 300); do
  grep -q "is running" "$ROOT/gateway.log" && break
  kill -0 "$GW_PID" 2>/dev/null || { cat "$ROOT/gateway.log"; vt_die "the gateway did not start"; }
  sleep 0.1
done
PASSWORD=$(cat "$BIN/admin.password")
TOKEN=$(curl -s -X POST "http://127.0.0.1:$HTTP_PORT/api/account/credentials/verify" \
  -d "{\"username\":\"admin\",\"password\":\"$PASSWORD\"}" | sed -n 's/.*"access_token":"\([0-9A-F]*\)".*/\1/p')
[ -n "$TOKEN" ] || vt_die "sign-in failed"
GW_URL="http://127.0.0.1:$HTTP_PORT/api/account/show?access_token=$TOKEN&username=admin"
curl -s "$GW_URL" >"$ROOT/show.json"   # fills the cache; the run reads the cached tenant

mkdir -p "$ROOT/nginx/html"
cp "$ROOT/show.json" "$ROOT/nginx/html/show.json"
cat >"$ROOT/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $ROOT/nginx/nginx.pid;
error_log $ROOT/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $ROOT/nginx/tmp;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $ROOT/nginx/html;
    location / { default_type application/json; }
  }
}
CONF
mkdir -p "$ROOT/nginx/tmp"
"$NGINX" -p "$ROOT/nginx" -c "$ROOT/nginx/nginx.conf"
NGINX_URL="http://127.0.0.1:$NGINX_PORT/show.json"

run_wrk() { # run_wrk NAME URL
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency -H "Connection: close" "$2" >"$ROOT/$1.wrk"
  local rps p99 errors
  rps=$(awk '/^Requests\/sec:/{print $2}' "$ROOT/$1.wrk")
  p99=$(awk '$1=="99%"{print $2}' "$ROOT/$1.wrk")
  errors=$(awk '/Non-2xx|Socket errors/{print}' "$ROOT/$1.wrk" | tr '\n' ' ')
  printf '%-34s %12s req/s   p99 %10s   %s\n' "$1" "$rps" "$p99" "$errors"
  eval "${1//[^a-z]/_}_rps=$rps"
}

vt_say "wrk: $THREADS threads, $CONNECTIONS connections, $DURATION, Connection: close"
run_wrk gateway "$GW_URL"
run_wrk nginx "$NGINX_URL"
awk -v g="$gateway_rps" -v n="$nginx_rps" 'BEGIN { printf "gateway / nginx requests per second: %.3f\n", (n > 0 ? g / n : 0) }'
