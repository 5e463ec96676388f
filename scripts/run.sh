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
# PostgreSQL's data folder; elsewhere when the user "postgres" cannot reach var/.
PG_DATA=${VT_RUN_PG_DATA:-$DATA/pgsql}
# The SIP domain of the system tenant on a first start.
SIP_DOMAIN=${VT_RUN_SIP_DOMAIN:-$(hostname -f 2>/dev/null || hostname)}
# Service programs in start order; those not built yet are skipped.
SERVICES=(VantMediaServer VantPBX VantAdminServer VantVMServer VantConfServer VantVRServer
  VantCQServer VantMOHServer scheduler VantSiteRunner)

# The address the host reaches others from; 127.0.0.1 when it has none.
primary_ipv4() {
  local address
  address=$(ip -4 route get 192.0.2.1 2>/dev/null | awk '{for (i = 1; i < NF; i++) if ($i == "src") {print $(i + 1); exit}}')
  [ -n "$address" ] || address=$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -m1 -E '^[0-9]+(\.[0-9]+){3}$' || true)
  echo "${address:-127.0.0.1}"
}

ini_get() { # ini_get FILE SECTION KEY
  awk -F= -v s="[$2]" -v k="$3" '$0==s{f=1;next} /^\[/{f=0} f&&$1==k{sub(/^[^=]*=/,"");print;exit}' "$1"
}

# The TCP port that shows a program answers, and the key that sets it.
service_port_key() {
  case $1 in
    VantAdminServer) echo GATEWAY.RestHttpPort ;;
    VantMediaServer) echo MEDIASERVER.RpcPort ;;
    VantPBX) echo PBX.RpcPort ;;
    VantVMServer) echo VOICEMAIL.RpcPort ;;
    VantConfServer) echo CONF.RpcPort ;;
    VantVRServer) echo IVR.RpcPort ;;
    VantCQServer) echo CALLQUEUE.RpcPort ;;
    VantMOHServer) echo MOH.RpcPort ;;
    scheduler) echo SCHEDULER.RpcPort ;;
  esac
}

# Process ids listening on a TCP port (any address).
port_listeners() {
  ss -Hltnp "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u
}

# The last line a program wrote: its own log's or its captured output's, the newer.
last_log_line() {
  local newest
  newest=$(ls -t "$DATA/log/$1".* "$DATA/log/$1"/* 2>/dev/null | head -n1)
  [ -n "$newest" ] && grep -v '^[[:space:]]*$' "$newest" | tail -n1
}

# service_field NAME FIELD: "pid", "restarts" or "last" (the rest of the line) from vantctl status.
service_field() {
  { VANTREL_RUN_DIR=$VAR/run "$BIN/vantctl" status "$1" 2>/dev/null || true; } |
    awk -v f="$2" '{ for (i = 1; i < NF; i++) if ($i == f) {
      if (f == "last") { sub(/.* last /, ""); print } else print $(i + 1); exit } }'
}

# Starts one program and waits until it answers on its port or has failed; on failure
# says why, with the program's last log line, and stops it.
start_service() {
  local name=$1 key port holder pid restarts
  key=$(service_port_key "$name")
  port=${key:+$(ini_get "$BIN/system.ini" "${key%%.*}" "${key#*.}")}
  if [ -n "$port" ]; then
    holder=$(port_listeners "$port" | head -n1)
    if [ -n "$holder" ] && [ "$holder" != "$(service_field "$name" pid)" ]; then
      printf 'error: %s cannot start: port %s (%s in %s) is in use by process %s (%s)\n' "$name" "$port" \
        "$key" "$BIN/system.ini" "$holder" "$(cat "/proc/$holder/comm" 2>/dev/null)" >&2
      return 1
    fi
  fi
  VANTREL_RUN_DIR=$VAR/run "$BIN/vantctl" start "$name" || {
    printf 'error: %s did not start: %s\n' "$name" "$(last_log_line "$name")" >&2; return 1; }
  [ -n "$port" ] || return 0
  for _ in $(seq 1 600); do
    pid=$(service_field "$name" pid)
    restarts=$(service_field "$name" restarts)
    if [ -n "$restarts" ] || [ -z "$pid" ]; then
      printf 'error: %s failed (%s): %s\n' "$name" "$(service_field "$name" last)" \
        "$(last_log_line "$name")" >&2
      VANTREL_RUN_DIR=$VAR/run "$BIN/vantctl" stop "$name" >/dev/null 2>&1 || true
      return 1
    fi
    port_listeners "$port" | grep -qx "$pid" && return 0
    sleep 0.1
  done
  printf 'error: %s does not answer on port %s after 60 s: %s\n' "$name" "$port" "$(last_log_line "$name")" >&2
  return 1
}

stop_all() {
  if [ -x "$BIN/vantctl" ]; then
    for ((i=${#SERVICES[@]}-1; i>=0; i--)); do
      [ -x "$BIN/${SERVICES[i]}" ] && VANTREL_RUN_DIR=$VAR/run "$BIN/vantctl" stop "${SERVICES[i]}" || true
    done
  fi
  vt_redis_stop "$DATA/redis"
  vt_pg_stop "$PG_DATA"
}

status_all() {
  if [ -x "$BIN/vantctl" ]; then VANTREL_RUN_DIR=$VAR/run "$BIN/vantctl" status; fi
  [ -f "$PG_DATA/postmaster.pid" ] && echo "PostgreSQL  127.0.0.1:$PG_PORT  data $PG_DATA" || echo "PostgreSQL  stopped"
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

mkdir -p "$BIN" "$DATA"/{log,dump,voicemail,moh,callqueue,certificates,mcu/record} "$VAR/run"

# Configuration, keys and certificates are made once and then kept.
# Redis requires this password: without it any local process could rewrite the cached
# records (the administrator's sign-in hash among them).
vt_secret_file "$BIN/redis.password"
REDIS_PASS=$(cat "$BIN/redis.password")
if [ ! -f "$BIN/system.ini" ]; then
  vt_say "writing $BIN/system.ini"
  umask 077
  cat >"$BIN/system.ini" <<INI
[PBX]
DbHost=127.0.0.1
DbPort=$PG_PORT
DbPass=$(openssl rand -hex 16)
RedisPort=$REDIS_PORT
RedisPassword=$REDIS_PASS
RpcPort=8898
pbxipv4=$(primary_ipv4)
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
# A system.ini from before Redis had a password gets the key (written by the shell
# itself, so that the password appears on no command line).
if [ -z "$(ini_get "$BIN/system.ini" PBX RedisPassword)" ]; then
  (umask 077
   while IFS= read -r line || [ -n "$line" ]; do
     printf '%s\n' "$line"
     if [ "$line" = "[PBX]" ]; then printf 'RedisPassword=%s\n' "$REDIS_PASS"; fi
   done <"$BIN/system.ini" >"$BIN/system.ini.new")
  mv "$BIN/system.ini.new" "$BIN/system.ini"
fi
# The music-on-hold server starts only from its file; the gateway fills in the PBX and tenants.
if [ -x "$BIN/VantMOHServer" ] && [ ! -f "$BIN/VantMOHServerConfig.json" ]; then
  (umask 077; printf '%s' '{"sipServer":"","sipPort":0,"sipTransport":"udp","stunServer":"","stunPort":0,"pbxConnectStr":"","domains":{},"passwords":{},"mohs":{}}' >"$BIN/VantMOHServerConfig.json")
fi
if [ -x "$BIN/VantMediaServer" ] && [ ! -f "$BIN/vantrel_media_server.ini" ]; then
  cat >"$BIN/vantrel_media_server.ini" <<INI
[media_server]
max_sessions=2000
session_life_time=300
INI
fi
# The call queue server starts only from its configuration file: an empty one at first,
# which the gateway's synchronisation then fills.
if [ -x "$BIN/VantCQServer" ] && [ ! -f "$BIN/VantCallQueuesServerConfig.json" ]; then
  (umask 077; printf '{"sipServer":"","sipPort":0,"sipTransport":"","stunServer":"","stunPort":0,"pbxConnectStr":"0.0.0.0:8894","domains":{},"callQueues":{}}' >"$BIN/VantCallQueuesServerConfig.json")
fi
if [ ! -f "$BIN/server.key" ]; then
  vt_say "making the RPC and HTTPS certificate $BIN/server.crt"
  # It names the host and every local address: the gateway reaches the PBX at pbx_ipv4.
  san="DNS:localhost,DNS:$SIP_DOMAIN,IP:127.0.0.1,IP:::1"
  for address in $(hostname -I 2>/dev/null); do san="$san,IP:$address"; done
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$SIP_DOMAIN" \
    -addext "subjectAltName=$san" \
    -keyout "$BIN/server.key" -out "$BIN/server.crt" 2>/dev/null
  chmod 600 "$BIN/server.key"
fi
if [ ! -f "$BIN/VantConferenceServerConfig.json" ]; then
  # The conference server keeps its rooms in its own file; the gateway's sync fills it.
  printf '{"sipServer":"","sipPort":0,"sipTransport":"udp","pbxConnectStr":"vorn","domains":{},"confRooms":{}}' \
    >"$BIN/VantConferenceServerConfig.json"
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
[ -f "$PG_DATA/postmaster.pid" ] || vt_pg_start "$PG_DATA" "$PG_PORT" "$DB_PASS"
vt_pg_load_schema "$PG_PORT" "$DB_PASS"
# The gateway writes the PBX addresses of the database's settings into system.ini at
# start: the addresses of system.ini go into the settings while those are still empty.
for family in ipv4 ipv6; do
  address=$(ini_get "$BIN/system.ini" PBX "pbx$family")
  if [ -z "$address" ] && [ "$family" = ipv4 ]; then address=$(primary_ipv4); fi
  [ -n "$address" ] || continue
  printf "UPDATE setting SET value = :'address' WHERE name = 'pbx_%s' AND value = '';\n" "$family" |
    PGPASSWORD=$DB_PASS psql -h 127.0.0.1 -p "$PG_PORT" -U vornroot -d vorn -q -v ON_ERROR_STOP=1 \
      -v address="$address" >/dev/null
done
# A Redis left running by an earlier run without a password is restarted with it.
if [ -f "$DATA/redis/redis.pid" ] && ! grep -q '^requirepass ' "$DATA/redis/redis.conf" 2>/dev/null; then
  vt_redis_stop "$DATA/redis"
fi
[ -f "$DATA/redis/redis.pid" ] || vt_redis_start "$DATA/redis" "$REDIS_PORT" "$BIN/redis.password"

# A first start gets a PBX phones can reach: the system tenant's SIP domain, UDP and TCP on
# 5060 and TLS on 5061 with the run's certificate (the schema seeds no transport). The
# cached counters and records are dropped so that every program reads the new rows.
if [ ! -f "$DATA/sip-transports.seeded" ]; then
  count=$(PGPASSWORD=$DB_PASS psql -h 127.0.0.1 -p "$PG_PORT" -U vornroot -d vorn -tAq -c 'SELECT COUNT(*) FROM transport')
  if [ "$count" = "0" ]; then
    vt_say "storing SIP transports UDP/TCP 5060 and TLS 5061 for domain $SIP_DOMAIN"
    # The key reaches psql through its environment, never a command line.
    PGPASSWORD=$DB_PASS VT_SEED_CERT=$(cat "$BIN/server.crt") VT_SEED_KEY=$(cat "$BIN/server.key") \
      psql -h 127.0.0.1 -p "$PG_PORT" -U vornroot -d vorn -q -v ON_ERROR_STOP=1 -v domain="$SIP_DOMAIN" \
      >/dev/null <<'SQL'
\getenv cert VT_SEED_CERT
\getenv key VT_SEED_KEY
UPDATE tenant SET domain = :'domain' WHERE name = 'admin' AND (domain IS NULL OR domain = '');
INSERT INTO transport(protocol, port) VALUES ('UDP', 5060), ('TCP', 5060);
INSERT INTO transport(protocol, port, tls_domain, certificate, private_key)
  VALUES ('TLS', 5061, :'domain', :'cert', :'key');
SQL
    vt_redis_cli "$REDIS_PORT" "$REDIS_PASS" FLUSHDB >/dev/null
  fi
  touch "$DATA/sip-transports.seeded"
fi

failed=()
if [ -x "$BIN/vantctl" ]; then
  for s in "${SERVICES[@]}"; do
    [ -x "$BIN/$s" ] || continue
    start_service "$s" || failed+=("$s")
  done
fi
status_all
if [ ${#failed[@]} -gt 0 ]; then
  vt_die "not running: ${failed[*]} (logs in $DATA/log; scripts/run.sh stop stops the rest)"
fi
vt_say "running, every program answers (scripts/run.sh stop stops everything)"
