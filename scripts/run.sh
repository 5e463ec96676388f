#!/usr/bin/env bash
# Sets up and runs the whole exchange on this machine: installs packages, builds,
# installs into var/, writes the configuration and keys that are missing, starts
# private PostgreSQL and Redis instances under var/ on loopback and every service
# program under the supervisor.
#   scripts/run.sh          start (or bring up to date) everything
#   scripts/run.sh status   show what runs
#   scripts/run.sh stop     stop everything this script started
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

VAR=$VT_ROOT/var
BIN=$VAR/bin
DATA=$VAR/data
PG_PORT=${VT_RUN_PG_PORT:-54320}
REDIS_PORT=${VT_RUN_REDIS_PORT:-63790}
# Service programs in start order; those not built yet are skipped.
SERVICES=(VantMediaServer VantPBX VantAdminServer VantVMServer VantConfServer VantVRServer
  VantCQServer VantMOHServer scheduler VantSiteRunner)

ini_get() { # ini_get FILE SECTION KEY
  awk -F= -v s="[$2]" -v k="$3" '$0==s{f=1;next} /^\[/{f=0} f&&$1==k{sub(/^[^=]*=/,"");print;exit}' "$1"
}

stop_all() {
  if [ -x "$BIN/vantctl" ]; then
    for ((i=${#SERVICES[@]}-1; i>=0; i--)); do
      [ -x "$BIN/${SERVICES[i]}" ] && VANTREL_RUN_DIR=$VAR/run "$BIN/vantctl" stop "${SERVICES[i]}" || true
    done
  fi
  vt_redis_stop "$DATA/redis"
  vt_pg_stop "$DATA/pgsql"
}

status_all() {
  if [ -x "$BIN/vantctl" ]; then VANTREL_RUN_DIR=$VAR/run "$BIN/vantctl" status; fi
  [ -f "$DATA/pgsql/postmaster.pid" ] && echo "PostgreSQL  127.0.0.1:$PG_PORT  data $DATA/pgsql" || echo "PostgreSQL  stopped"
  [ -f "$DATA/redis/redis.pid" ] && echo "Redis       127.0.0.1:$REDIS_PORT  data $DATA/redis" || echo "Redis       stopped"
}

case "${1:-start}" in
  stop) stop_all; vt_say "stopped"; exit 0 ;;
  status) status_all; exit 0 ;;
  start) ;;
  *) echo "usage: scripts/run.sh [start|status|stop]" >&2; exit 2 ;;
esac

vt_install_packages
vt_say "building"
vt_build "$VT_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release -DVT_BENCH=OFF -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX="$VAR"
cmake --install "$VT_ROOT/build/release" >/dev/null

mkdir -p "$BIN" "$DATA"/{log,dump,voicemail,certificates} "$VAR/run"

# Configuration, keys and certificates are made once and then kept.
if [ ! -f "$BIN/system.ini" ]; then
  vt_say "writing $BIN/system.ini"
  umask 077
  cat >"$BIN/system.ini" <<INI
[PBX]
DbHost=127.0.0.1
DbPort=$PG_PORT
DbPass=$(openssl rand -hex 16)
RedisPort=$REDIS_PORT
RpcPort=8898
pbxipv4=127.0.0.1
pbxipv6=
[GATEWAY]
RestHttpPort=8090
RestHttpsPort=8443
[VOICEMAIL]
RpcPort=8891
[CONF]
RpcPort=8876
[IVR]
RpcPort=8893
[CALLQUEUE]
RpcPort=8894
[MOH]
RpcPort=8895
[MEDIASERVER]
RpcPort=8896
[SCHEDULER]
RpcPort=8899
[DEVELOPMENT]
ENABLE_DUMP=true
AUTO_UPLOAD=false
[VANTSITERUNNER]
FCGI_MAX_PROCESSERS=4
FCGI_MAX_REQUESTS=1000
INI
  umask 022
fi
if [ -x "$BIN/VantMediaServer" ] && [ ! -f "$BIN/vantrel_media_server.ini" ]; then
  cat >"$BIN/vantrel_media_server.ini" <<INI
[media_server]
max_sessions=2000
session_life_time=300
INI
fi
if [ ! -f "$BIN/server.key" ]; then
  vt_say "making the RPC and HTTPS certificate $BIN/server.crt"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
    -keyout "$BIN/server.key" -out "$BIN/server.crt" 2>/dev/null
  chmod 600 "$BIN/server.key"
fi
if [ ! -f "$BIN/password.key" ]; then
  vt_say "making the stored-password key $BIN/password.key"
  (umask 077; openssl rand 48 >"$BIN/password.key")
fi

if [ ! -f "$BIN/admin.password" ]; then
  # Read once by the gateway while the administrator has no password yet.
  (umask 077; openssl rand -base64 18 >"$BIN/admin.password")
  vt_say "the initial password of the administrator \"admin\" is in $BIN/admin.password"
fi

bash "$VT_ROOT/sitelauncher/install-web.sh" "$BIN"

DB_PASS=$(ini_get "$BIN/system.ini" PBX DbPass)
vt_say "starting PostgreSQL on 127.0.0.1:$PG_PORT and Redis on 127.0.0.1:$REDIS_PORT"
[ -f "$DATA/pgsql/postmaster.pid" ] || vt_pg_start "$DATA/pgsql" "$PG_PORT" "$DB_PASS"
vt_pg_load_schema "$PG_PORT" "$DB_PASS"
[ -f "$DATA/redis/redis.pid" ] || vt_redis_start "$DATA/redis" "$REDIS_PORT"

if [ -x "$BIN/vantctl" ]; then
  for s in "${SERVICES[@]}"; do
    [ -x "$BIN/$s" ] || continue
    VANTREL_RUN_DIR=$VAR/run "$BIN/vantctl" start "$s" || echo "warning: $s did not start; see $DATA/log" >&2
  done
fi
vt_say "running (scripts/run.sh stop stops everything)"
status_all
