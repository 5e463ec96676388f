#!/usr/bin/env bash
# Load run of the gateway against a static web server, both under the same wrk
# load (64 connections, "Connection: close"), printing requests per second,
# p99 latency, their ratio and each server's CPU time (user + system, all its
# processes and threads) per request, the figure the shared machine's noise
# moves least. The gateway's CPU counts the Redis and PostgreSQL processes the
# route uses as well (printed apart too). Any non-2xx answer or socket error
# fails the run. Not part of ctest.
#   bench/gateway/run.sh [build-dir]     (default build/test; VantAdminServer must be built)
# Starts its own PostgreSQL, Redis, gateway and nginx on free loopback ports in a
# temporary folder and stops them at the end.
# Fairness: the gateway and nginx run on the same cores (VT_BENCH_SERVER_CPUS,
# nginx with one worker per core), wrk on others (VT_BENCH_CLIENT_CPUS), and
# PostgreSQL and Redis, which only the gateway uses, on a third set
# (VT_BENCH_STORE_CPUS). The two servers take turns, VT_BENCH_RUNS times each.
# VT_BENCH_PERF=FILE also records a perf profile of the gateway's first run.
# VT_BENCH_ROUTE=extensions loads the database path of the extension list instead
# (100-row pages over 10,000 extensions, pages 1 to 100 in turn, the PBX absent)
# beside GET /api/account/show of the same gateway in the same run.
# VT_BENCH_ROUTE=import times a 10,000-line extension import through POST /api/import
# (the file fetched from nginx, every row checked, passwords encrypted, stored)
# beside psql's \copy of the same file into the import's staging table, VT_BENCH_RUNS times.
# VT_BENCH_ROUTE=calllogs loads the call-log list of a tenant with 1,000,000 calls,
# pages 1 and 5000 of 100 rows, beside a static copy of page 1 on nginx: p50 and p99.
# VT_BENCH_ROUTE=report times a 500,000-line call report of that tenant from its
# definition to the mail (the SMTP test server, python3-aiosmtpd, without a size limit):
# the query into the file beside psql's \copy of the same statement, then the mail, with
# the gateway's peak resident memory.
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
RUNS=${VT_BENCH_RUNS:-3}
SERVER_CPUS=${VT_BENCH_SERVER_CPUS:-0-1}
CLIENT_CPUS=${VT_BENCH_CLIENT_CPUS:-2-5}
STORE_CPUS=${VT_BENCH_STORE_CPUS:-6-7}
command -v taskset >/dev/null || vt_die "taskset is missing (apt-get install util-linux)"
# The number of cores in a list such as 0-1,4.
cpu_count() {
  local n=0 part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
  done
  echo "$n"
}
SERVER_CORES=$(cpu_count "$SERVER_CPUS")

ROOT=$(mktemp -d /tmp/vantrel-gwbench.XXXXXX)
chmod 755 "$ROOT"
PG_PORT=$(vt_free_port); REDIS_PORT=$(vt_free_port)
HTTP_PORT=$(vt_free_port); HTTPS_PORT=$(vt_free_port); NGINX_PORT=$(vt_free_port)
PG_PASS=bench-$RANDOM$RANDOM
GW_PID=
HOLD_PID=
SINK_PID_SAVED=
cleanup() {
  [ -n "$SINK_PID_SAVED" ] && kill "$SINK_PID_SAVED" 2>/dev/null || true
  [ -n "$GW_PID" ] && kill "$GW_PID" 2>/dev/null && wait "$GW_PID" 2>/dev/null || true
  [ -n "$HOLD_PID" ] && kill "$HOLD_PID" 2>/dev/null || true
  [ -f "$ROOT/nginx/nginx.pid" ] && kill "$(cat "$ROOT/nginx/nginx.pid")" 2>/dev/null || true
  vt_redis_stop "$ROOT/redis" || true
  vt_pg_stop "$ROOT/pg" || true
  rm -rf "$ROOT"
}
trap cleanup EXIT

vt_say "PostgreSQL on $PG_PORT, Redis on $REDIS_PORT"
vt_secret_file "$ROOT/redis.password"
taskset -c "$STORE_CPUS" bash -c "source '$VT_ROOT/scripts/lib/common.sh'
  export VT_PG_EXTRA_OPTIONS='-c fsync=off'
  vt_pg_start '$ROOT/pg' '$PG_PORT' '$PG_PASS' >/dev/null
  vt_redis_start '$ROOT/redis' '$REDIS_PORT' '$ROOT/redis.password' >/dev/null"
vt_pg_load_schema "$PG_PORT" "$PG_PASS" >/dev/null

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
RedisPassword=$(cat "$ROOT/redis.password")
RpcPort=$(vt_free_port)
[GATEWAY]
RestHttpPort=$HTTP_PORT
RestHttpsPort=$HTTPS_PORT
RestBindAddress=127.0.0.1
WebServerHost=127.0.0.1
WebServerPort=$NGINX_PORT
WebServerHttps=false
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
# The console mode runs until its input ends: a held-open pipe keeps it running.
mkfifo "$ROOT/console"
sleep infinity >"$ROOT/console" &
HOLD_PID=$!
taskset -c "$SERVER_CPUS" "$BIN/VantAdminServer" --console <"$ROOT/console" >"$ROOT/gateway.log" 2>&1 &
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
MODE=${VT_BENCH_ROUTE:-account}
if [ "$MODE" = extensions ]; then
  # A tenant with 10,000 extensions, stored through the import view and vacuumed (as
  # autovacuum does within a minute of such an insert: without it every page's index walk
  # visits the table for each entry it skips), then every cached counter dropped so that
  # the gateway counts them from the database.
  TENANT_PW=Bench-Tenant-Pw-$RANDOM
  curl -sf -X POST "http://127.0.0.1:$HTTP_PORT/api/account/create" \
    -d "{\"access_token\":\"$TOKEN\",\"username\":\"bench\",\"password\":\"$TENANT_PW\"}" >/dev/null ||
    vt_die "the bench tenant could not be made"
  PGPASSWORD=$PG_PASS psql -h 127.0.0.1 -p "$PG_PORT" -U vornroot -d vorn -q -v ON_ERROR_STOP=1 -c \
    "INSERT INTO extension(tenant_id, ext_id, password, access_password, first_name, last_name, email)
     SELECT 'bench', (10000 + n)::text, 'x', '', 'F' || n, 'L' || n, n || '@bench.test'
     FROM generate_series(1, 10000) AS n;" -c "VACUUM ANALYZE dn_ext" -c "VACUUM ANALYZE ext_general" >/dev/null
  REDISCLI_AUTH=$(cat "$ROOT/redis.password") redis-cli -h 127.0.0.1 -p "$REDIS_PORT" FLUSHDB >/dev/null
  TOKEN=$(curl -s -X POST "http://127.0.0.1:$HTTP_PORT/api/account/credentials/verify" \
    -d "{\"username\":\"bench\",\"password\":\"$TENANT_PW\"}" | sed -n 's/.*"access_token":"\([0-9A-F]*\)".*/\1/p')
  [ -n "$TOKEN" ] || vt_die "the bench tenant's sign-in failed"
  GW_URL="http://127.0.0.1:$HTTP_PORT/api/account/show?access_token=$TOKEN&username=bench"
  EXT_URL="http://127.0.0.1:$HTTP_PORT/api/extensions/list?access_token=$TOKEN&pagesize=100&pagination="
  cat >"$ROOT/pages.lua" <<'LUA'
-- Pages 1 to 100 in turn, per connection thread.
local page = 0
request = function()
  page = page % 100 + 1
  return wrk.format(nil, wrk.path .. page)
end
LUA
  rows=$(curl -s "${EXT_URL}100" | grep -o '"extension_number"' | wc -l)
  [ "$rows" = 100 ] || vt_die "the last page holds $rows extensions, not 100"
  # Every page once before the runs: they measure the steady state, where a page's rows
  # come from the cache in one round trip; a first read of a page fills it from the database.
  for page in $(seq 1 100); do
    curl -sf -o /dev/null "${EXT_URL}$page" || vt_die "page $page of the warm-up failed"
  done
fi
if [ "$MODE" = calllogs ] || [ "$MODE" = report ]; then
  # A tenant with 1,000,000 call records as the PBX writes them (one target each),
  # stored by SQL and vacuumed (as autovacuum leaves a table that only grows, so that
  # index-only reads need no table visits), then every cached counter dropped so that
  # the gateway counts them.
  # Its mail server is the SMTP test server without a size limit (with a login, so
  # that the run decrypts the stored password as it does in service).
  TENANT_PW=Bench-Tenant-Pw-$RANDOM
  MAIL_MEMBER=
  if [ "$MODE" = report ]; then
    mkdir -p "$ROOT/mail"
    coproc SINK { exec /usr/bin/python3 "$VT_ROOT/common/smtp/tests/data/smtp_server.py" --outdir "$ROOT/mail" \
      --no-size-limit --attachments --mechs "LOGIN PLAIN" --user reporter --password Bench-Mail-Pw; }
    SINK_PID_SAVED=$SINK_PID
    read -r -t 30 SMTP_PORT <&"${SINK[0]}" || vt_die "the SMTP test server did not start (python3-aiosmtpd)"
    MAIL_MEMBER=",\"mail_server\":{\"smtp_server\":\"127.0.0.1\",\"smtp_server_port\":$SMTP_PORT,\"smtp_passwd\":\"reporter\",\"password_for_smtp_server\":\"Bench-Mail-Pw\",\"smtp_reply_addr\":\"pbx@example.test\"}"
  fi
  curl -sf -X POST "http://127.0.0.1:$HTTP_PORT/api/account/create" \
    -d "{\"access_token\":\"$TOKEN\",\"username\":\"calls\",\"password\":\"$TENANT_PW\"$MAIL_MEMBER}" >/dev/null ||
    vt_die "the bench tenant could not be made"
  PGPASSWORD=$PG_PASS psql -h 127.0.0.1 -p "$PG_PORT" -U vornroot -d vorn -q -v ON_ERROR_STOP=1 -c \
    "INSERT INTO cdr_detail(tenant_id, call_id, caller, callee, caller_type, callee_type, start_time, answer_time,
       end_time, duration, end_reason, final_dest, rate_value, cost, direction, trunk_name, time_unit)
     SELECT 'calls', 'call-' || n, (1000 + n % 500)::text, '0049' || (300000 + n)::text, 1, 2,
       timestamp '2026-01-01' + n * interval '10 seconds', timestamp '2026-01-01' + n * interval '10 seconds' + interval '3 seconds',
       timestamp '2026-01-01' + n * interval '10 seconds' + interval '63 seconds', 60, 7, '0049' || (300000 + n)::text,
       0.02, 0.02, 'OUTBOUND', 'carrier', 60
     FROM generate_series(1, 1000000) AS n;" \
    -c "INSERT INTO cdr_target(tenant_id, call_id, destination, status, add_time, answer_time, end_time, duration, end_reason)
     SELECT tenant_id, call_id, callee, 1, start_time, answer_time, end_time, duration, end_reason
     FROM cdr_detail WHERE tenant_id = 'calls';" -c "VACUUM ANALYZE cdr_detail" -c "VACUUM ANALYZE cdr_target" >/dev/null
  REDISCLI_AUTH=$(cat "$ROOT/redis.password") redis-cli -h 127.0.0.1 -p "$REDIS_PORT" FLUSHDB >/dev/null
  TOKEN=$(curl -s -X POST "http://127.0.0.1:$HTTP_PORT/api/account/credentials/verify" \
    -d "{\"username\":\"calls\",\"password\":\"$TENANT_PW\"}" | sed -n 's/.*"access_token":"\([0-9A-F]*\)".*/\1/p')
  [ -n "$TOKEN" ] || vt_die "the bench tenant's sign-in failed"
  LOG_URL="http://127.0.0.1:$HTTP_PORT/api/call_logs/list?access_token=$TOKEN&pagesize=100&pagination="
  for page in 1 5000; do
    curl -sf "${LOG_URL}$page" >"$ROOT/page$page.json" || vt_die "call-log page $page failed"
    calls=$(grep -o '"call_id"' "$ROOT/page$page.json" | wc -l)
    [ "$calls" = 100 ] || vt_die "call-log page $page holds $calls calls, not 100"
    grep -q '"page_count":10000' "$ROOT/page$page.json" || vt_die "call-log page $page does not count 10000 pages"
  done
  GW_URL="${LOG_URL}1"
  cp "$ROOT/page1.json" "$ROOT/show.json"
else
  curl -s "$GW_URL" >"$ROOT/show.json"   # fills the cache; the run reads the cached tenant
fi

mkdir -p "$ROOT/nginx/html"
cp "$ROOT/show.json" "$ROOT/nginx/html/show.json"
cat >"$ROOT/nginx/nginx.conf" <<CONF
worker_processes $SERVER_CORES;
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
taskset -c "$SERVER_CPUS" "$NGINX" -p "$ROOT/nginx" -c "$ROOT/nginx/nginx.conf"
NGINX_URL="http://127.0.0.1:$NGINX_PORT/show.json"

if [ "$MODE" = import ]; then
  FILE=$ROOT/nginx/html/extensions.csv
  # 10,000 extensions with clear passwords and a quoted comma in each description.
  python3 - "$FILE" <<'PY'
import sys
with open(sys.argv[1], "w", newline="") as f:
    f.write("ext_id,password,access_password" + ",c" * 38 + "\r\n")
    for n in range(10000):
        row = [str(20000 + n), "Pw-%d" % n, "Web-%d" % n, "F%d" % n, "L%d" % n, "", "u%d@bench.test" % n]
        row += [""] * 7 + ['"desk, %d"' % n, "0", "t", "f", "20", "", "1"] + [""] * 14 + ["f", "", "f", "", "t", "1"]
        f.write(",".join(row) + "\r\n")
PY
  chmod 644 "$FILE"
  # The staging table exactly as the import creates it, from the statement catalogue.
  catalogue() { # catalogue STATEMENT: its SQL text from the statement catalogue
    python3 - "$VT_ROOT/dataaccess/catalogue/StatementCatalogue.cpp" "$1" <<'PY'
import re, sys
s = open(sys.argv[1]).read()
i = s.index('{StatementId::%s, "%s",' % (sys.argv[2], sys.argv[2]))
print("".join(re.findall(r'"((?:[^"\\]|\\.)*)"', s[i:s.index("},", i)])[1:]))
PY
  }
  STAGING_SQL=$(catalogue create_tmp_table_extension)
  COPY_SQL=$(catalogue copy_extension_tmp_table_to_extension)
  psql_bench() { PGPASSWORD=$PG_PASS psql -h 127.0.0.1 -p "$PG_PORT" -U vornroot -d vorn -qtA -v ON_ERROR_STOP=1 "$@"; }
  CAPABILITY='"capability":{"max_extensions":20000,"max_concurrent_calls":20,"max_ring_groups":5,"max_virtual_receptionists":5,"max_call_queues":5,"max_conference_rooms":5}'
  vt_say "extension import of 10,000 lines, $RUNS runs, beside psql's \\copy into the staging table"
  for run in $(seq 1 "$RUNS"); do
    tenant=import$run
    curl -sf -X POST "http://127.0.0.1:$HTTP_PORT/api/account/create" \
      -d "{\"access_token\":\"$TOKEN\",\"username\":\"$tenant\",\"password\":\"Bench-Pw-$tenant\",$CAPABILITY}" >/dev/null ||
      vt_die "tenant $tenant could not be made"
    tenant_token=$(curl -s -X POST "http://127.0.0.1:$HTTP_PORT/api/account/credentials/verify" \
      -d "{\"username\":\"$tenant\",\"password\":\"Bench-Pw-$tenant\"}" | sed -n 's/.*"access_token":"\([0-9A-F]*\)".*/\1/p')
    [ -n "$tenant_token" ] || vt_die "$tenant could not sign in"
    start=$(date +%s.%N)
    status=$(curl -s -o "$ROOT/import.out" -w '%{http_code}' --max-time 600 -X POST "http://127.0.0.1:$HTTP_PORT/api/import" \
      -d "{\"access_token\":\"$tenant_token\",\"download_url_path\":\"/extensions.csv\",\"import_type\":\"EXTENSION\"}")
    gateway_s=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
    [ "$status" = 200 ] || vt_die "the import answered $status: $(cat "$ROOT/import.out")"
    stored=$(psql_bench -c "SELECT count(*) FROM extension WHERE tenant_id = '$tenant'")
    [ "$stored" = 10000 ] || vt_die "the import stored $stored extensions, not 10000"
    start=$(date +%s.%N)
    copied=$(psql_bench -c "$STAGING_SQL" -c "\\copy temp_table_extension FROM '$FILE' WITH (FORMAT csv, HEADER)" \
      -c "SELECT count(*) FROM temp_table_extension")
    copy_s=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
    [ "$copied" = 10000 ] || vt_die "psql copied $copied lines, not 10000"
    # The database's share: the same staging and the same copy into the tenant's
    # extensions (its triggers make each extension's rows), for a tenant of its own.
    curl -sf -X POST "http://127.0.0.1:$HTTP_PORT/api/account/create" \
      -d "{\"access_token\":\"$TOKEN\",\"username\":\"sql$run\",\"password\":\"Bench-Pw-sql$run\",$CAPABILITY}" >/dev/null ||
      vt_die "tenant sql$run could not be made"
    tenant_literal="'sql$run'"
    start=$(date +%s.%N)
    psql_bench -c "BEGIN" -c "$STAGING_SQL" -c "\\copy temp_table_extension FROM '$FILE' WITH (FORMAT csv, HEADER)" \
      -c "${COPY_SQL//\$1::character varying/$tenant_literal}" -c "COMMIT" >/dev/null
    sql_s=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
    stored=$(psql_bench -c "SELECT count(*) FROM extension WHERE tenant_id = 'sql$run'")
    [ "$stored" = 10000 ] || vt_die "psql stored $stored extensions, not 10000"
    printf 'run %s: gateway import %ss; psql \\copy into the staging table %ss (ratio %s); with the copy into the extensions %ss (ratio %s)\n' \
      "$run" "$gateway_s" "$copy_s" "$(awk -v c="$copy_s" -v g="$gateway_s" 'BEGIN { printf "%.3f", (g > 0 ? c / g : 0) }')" \
      "$sql_s" "$(awk -v c="$sql_s" -v g="$gateway_s" 'BEGIN { printf "%.3f", (g > 0 ? c / g : 0) }')"
  done
  exit 0
fi

# CPU seconds (user + system) used so far by the given processes and their threads.
cpu_seconds() {
  local pid total=0
  for pid in "$@"; do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
  done
  awk -v t="$total" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}
# Redis and the PostgreSQL server with its backends (the gateway's pooled connections).
store_pids() {
  local postmaster; postmaster=$(head -n1 "$ROOT/pg/postmaster.pid")
  echo "$(cat "$ROOT/redis/redis.pid") $postmaster $(cat /proc/"$postmaster"/task/*/children 2>/dev/null)"
}
server_pids() { # server_pids NAME
  if [ "$1" != nginx ]; then echo "$GW_PID"; else
    local master; master=$(cat "$ROOT/nginx/nginx.pid"); echo "$master $(cat "/proc/$master/task/$master/children")"
  fi
}
run_wrk() { # run_wrk NAME URL [wrk script]
  local pids stores= before after storeBefore=0 storeAfter=0 script=()
  pids=$(server_pids "$1")
  [ "$1" != nginx ] && stores=$(store_pids)
  [ -n "${3:-}" ] && script=(-s "$3")
  # shellcheck disable=SC2086
  before=$(cpu_seconds $pids)
  # shellcheck disable=SC2086
  [ -n "$stores" ] && storeBefore=$(cpu_seconds $stores)
  taskset -c "$CLIENT_CPUS" wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency -H "Connection: close" "${script[@]}" "$2" >"$ROOT/$1.wrk"
  # shellcheck disable=SC2086
  after=$(cpu_seconds $pids)
  # shellcheck disable=SC2086
  [ -n "$stores" ] && storeAfter=$(cpu_seconds $stores)
  local rps p99 errors requests used per stored storePer
  rps=$(awk '/^Requests\/sec:/{print $2}' "$ROOT/$1.wrk")
  p99=$(awk '$1=="99%"{print $2}' "$ROOT/$1.wrk")
  requests=$(awk '/ requests in /{print $1}' "$ROOT/$1.wrk")
  errors=$(awk '/Non-2xx|Socket errors/{print}' "$ROOT/$1.wrk" | tr '\n' ' ')
  used=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a - b }')
  stored=$(awk -v a="$storeAfter" -v b="$storeBefore" 'BEGIN { printf "%.2f", a - b }')
  # CPU time per request moves far less with the shared machine's noise than the rate.
  per=$(awk -v u="$used" -v s="$stored" -v n="${requests:-0}" 'BEGIN { printf "%.1f", (n > 0 ? (u + s) * 1e6 / n : 0) }')
  storePer=$(awk -v s="$stored" -v n="${requests:-0}" 'BEGIN { printf "%.1f", (n > 0 ? s * 1e6 / n : 0) }')
  printf '%-10s %10s req/s   p99 %9s   server CPU %6ss + stores %6ss in %s = %6s us/request (stores %s)\n' \
    "$1" "$rps" "$p99" "$used" "$stored" "$DURATION" "$per" "$storePer"
  # A flattering figure is worse than none: any error or refusal fails the run.
  if [ -n "$errors" ] || [ -z "$requests" ] || [ "$requests" = 0 ]; then
    cat "$ROOT/$1.wrk" >&2
    vt_die "$1: the load run had errors: ${errors:-no requests}"
  fi
  echo "$rps" >>"$ROOT/$1.rps"
  echo "$per" >>"$ROOT/$1.cpu"
}

vt_say "wrk: $THREADS threads on cores $CLIENT_CPUS, $CONNECTIONS connections, $DURATION, Connection: close;" \
  "servers on cores $SERVER_CPUS (nginx: $SERVER_CORES workers), PostgreSQL and Redis on $STORE_CPUS"
if [ -n "${VT_BENCH_PERF:-}" ]; then # a call-graph profile of the gateway under the first run
  ${VT_BENCH_PROFILER:-perf record ${VT_BENCH_PERF_ARGS:--g -F 999} -o "$VT_BENCH_PERF"} -p "$GW_PID" -- sleep "${DURATION%s}" >/dev/null 2>&1 &
fi
if [ "$MODE" = report ]; then
  # One report over every call of the tenant (the export's cap: 500,000 lines), from the
  # definition's create to the mail in the sink, beside psql's \copy of the very
  # statement the gateway ran, taken from the server's statement log.
  psql_bench() { PGPASSWORD=$PG_PASS psql -h 127.0.0.1 -p "$PG_PORT" -U vornroot -d vorn -qtA -v ON_ERROR_STOP=1 "$@"; }
  psql_bench -c "ALTER SYSTEM SET log_statement = 'all'" -c "SELECT pg_reload_conf()" >/dev/null
  hwm() { awk '/^VmHWM:/{print $2}' "/proc/$GW_PID/status"; }
  before_kb=$(hwm)
  start=$(date +%s.%N)
  status=$(curl -s -o "$ROOT/report.out" -w '%{http_code}' -X POST "http://127.0.0.1:$HTTP_PORT/api/call_reports/create/cdr_basic" \
    -d "{\"access_token\":\"$TOKEN\",\"date_from\":\"2025-01-01 00:00\",\"date_to\":\"2027-01-01 00:00\",\"mail_to\":\"boss@example.test\",\"format\":\"csv\",\"call_status\":\"ALL\",\"source\":{\"source_type\":\"ANY\",\"source_value\":\"\"},\"destination\":{\"dest_type\":\"ANY\",\"dest_value\":\"\"}}")
  [ "$status" = 200 ] || vt_die "the report definition answered $status: $(cat "$ROOT/report.out")"
  for _ in $(seq 1 6000); do
    [ -e "$ROOT/mail/msg-1.json" ] && break
    kill -0 "$GW_PID" 2>/dev/null || vt_die "the gateway ended during the export"
    sleep 0.1
  done
  [ -e "$ROOT/mail/msg-1.json" ] || vt_die "no report mail within ten minutes: $(grep -i 'call report' "$ROOT/gateway.log" | tail -3)"
  gateway_s=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
  after_kb=$(hwm)
  lines=$(wc -l <"$ROOT/mail/msg-1.attachment")
  [ "$lines" = 500001 ] || vt_die "the report holds $lines lines, not the header and 500000 calls"
  # The gateway times its two stages: the query into the file, and the mail (logged once
  # the server has answered the message the sink already holds). They are read from its
  # own log file: its console, redirected to a file, is block-buffered and may hold the
  # last lines until the gateway ends.
  gateway_log() { cat "$ROOT"/data/log/*.log 2>/dev/null; }
  for _ in $(seq 1 600); do
    gateway_log | grep -q 'call report .* \(sent\|not sent\)' && break
    kill -0 "$GW_PID" 2>/dev/null || vt_die "the gateway ended while sending the report"
    sleep 0.1
  done
  written_ms=$(gateway_log | sed -n 's/.*call report .* written in \([0-9]*\) ms.*/\1/p' | tail -1)
  mailed_ms=$(gateway_log | sed -n 's/.*call report .* sent in \([0-9]*\) ms.*/\1/p' | tail -1)
  [ -n "$written_ms" ] && [ -n "$mailed_ms" ] || vt_die "the gateway logged no stage times: $(gateway_log | grep -i "call report" | tail -3)"
  psql_bench -c "ALTER SYSTEM RESET log_statement" -c "SELECT pg_reload_conf()" >/dev/null
  statement=$(grep -h -o 'statement: COPY (SELECT detail.call_id.*' "$ROOT"/pg/*.log | tail -1 | sed 's/^statement: COPY //; s/ TO STDOUT .*$//')
  [ -n "$statement" ] || vt_die "the export's statement is not in the server log"
  start=$(date +%s.%N)
  psql_bench -c "\\copy $statement TO '$ROOT/psql.csv' WITH (FORMAT csv)" >/dev/null
  copy_s=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { printf "%.3f", a - b }')
  copied=$(wc -l <"$ROOT/psql.csv")
  [ "$copied" = 500000 ] || vt_die "psql copied $copied lines, not 500000"
  tail -n +2 "$ROOT/mail/msg-1.attachment" | tr -d '\r' | cmp -s - "$ROOT/psql.csv" ||
    vt_die "the mailed report differs from psql's copy of the same statement"
  written_s=$(awk -v m="$written_ms" 'BEGIN { printf "%.3f", m / 1000 }')
  printf 'report of 500,000 lines: gateway query to file %ss, psql \\copy of the same statement %ss, ratio %s (target at least 0.5)\n' \
    "$written_s" "$copy_s" "$(awk -v c="$copy_s" -v g="$written_s" 'BEGIN { printf "%.3f", (g > 0 ? c / g : 0) }')"
  printf 'then the mail (%s bytes attached) to the SMTP test server: %ss; from the definition to the mail in all: %ss\n' \
    "$(stat -c %s "$ROOT/mail/msg-1.attachment")" "$(awk -v m="$mailed_ms" 'BEGIN { printf "%.3f", m / 1000 }')" "$gateway_s"
  printf 'gateway peak resident memory: %s MiB before, %s MiB after the run\n' \
    "$(awk -v k="$before_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "$(awk -v k="$after_kb" 'BEGIN { printf "%.1f", k / 1024 }')"
  exit 0
fi
if [ "$MODE" = calllogs ]; then
  # Page 1 (the newest calls), page 5000 (half a million rows in) and the static copy
  # of page 1 on nginx, under the same load.
  for run in $(seq 1 "$RUNS"); do
    run_wrk calllogs-p1 "${LOG_URL}1"
    run_wrk calllogs-p5000 "${LOG_URL}5000"
    run_wrk nginx "$NGINX_URL"
    for name in calllogs-p1 calllogs-p5000 nginx; do
      printf '  %-15s p50 %9s p99 %9s\n' "$name" "$(awk '$1=="50%"{print $2}' "$ROOT/$name.wrk")" \
        "$(awk '$1=="99%"{print $2}' "$ROOT/$name.wrk")"
    done
  done
  exit 0
fi
if [ "$MODE" = extensions ]; then
  for run in $(seq 1 "$RUNS"); do
    run_wrk extensions "$EXT_URL" "$ROOT/pages.lua"
    run_wrk account "$GW_URL"
  done
  median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
  ext_rps=$(median "$ROOT/extensions.rps"); show_rps=$(median "$ROOT/account.rps")
  printf 'median of %s runs: extension list %s req/s, account show %s req/s\n' "$RUNS" "$ext_rps" "$show_rps"
  printf 'median server CPU per request: extension list %s us, account show %s us\n' \
    "$(median "$ROOT/extensions.cpu")" "$(median "$ROOT/account.cpu")"
  awk -v g="$ext_rps" -v n="$show_rps" 'BEGIN { printf "extension list / account show requests per second: %.3f\n", (n > 0 ? g / n : 0) }'
  awk '$1=="99%"{print "extension list p99 of the last run (target under 20ms): " $2}' "$ROOT/extensions.wrk"
  exit 0
fi
for run in $(seq 1 "$RUNS"); do
  run_wrk gateway "$GW_URL"
  run_wrk nginx "$NGINX_URL"
done
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
gateway_rps=$(median "$ROOT/gateway.rps"); nginx_rps=$(median "$ROOT/nginx.rps")
gateway_cpu=$(median "$ROOT/gateway.cpu"); nginx_cpu=$(median "$ROOT/nginx.cpu")
printf 'median of %s runs: gateway %s req/s, nginx %s req/s\n' "$RUNS" "$gateway_rps" "$nginx_rps"
printf 'median server CPU per request: gateway %s us, nginx %s us\n' "$gateway_cpu" "$nginx_cpu"
awk -v g="$gateway_rps" -v n="$nginx_rps" 'BEGIN { printf "gateway / nginx requests per second: %.3f\n", (n > 0 ? g / n : 0) }'
