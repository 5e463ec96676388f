# Shared by scripts/run.sh and scripts/test.sh. Sourced, never run.

VT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
VT_PG_BIN=/usr/lib/postgresql/15/bin

vt_say() { printf '\033[1m==> %s\033[0m\n' "$*"; }
vt_die() { printf 'error: %s\n' "$*" >&2; exit 1; }

vt_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages listed in scripts/ and in each folder (and subfolder);
# skips those present.
vt_install_packages() {
  local wanted missing=() lists=() list
  for list in "$VT_ROOT"/scripts/debian-packages.txt "$VT_ROOT"/*/debian-packages.txt \
      "$VT_ROOT"/*/*/debian-packages.txt; do
    [ -f "$list" ] && lists+=("$list")
  done
  wanted=$(cat "${lists[@]}" |
    sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    vt_say "installing ${#missing[@]} Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # A fresh install must not start the distribution's own servers on their standard ports.
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      printf '#!/bin/sh\nexit 101\n' | vt_as_root tee /usr/sbin/policy-rc.d >/dev/null
      vt_as_root chmod 755 /usr/sbin/policy-rc.d
      VT_REMOVE_POLICY=1
    fi
    vt_as_root apt-get update -qq
    vt_as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    if [ "${VT_REMOVE_POLICY:-}" = 1 ]; then vt_as_root rm -f /usr/sbin/policy-rc.d; fi
  fi
}

# Compiles the locales the tests switch to (a decimal comma must not reach the wire).
vt_install_locales() {
  local name
  for name in de_DE; do
    locale -a 2>/dev/null | grep -qix "$name.utf-\?8" && continue
    vt_say "compiling the locale $name.UTF-8 for the tests"
    vt_as_root localedef -i "$name" -c -f UTF-8 "$name.UTF-8"
  done
}

# vt_build BUILD_DIR [extra cmake args...]
# Line tables only: backtraces and sanitizer reports keep file and line, and the build
# takes a third less time than with full debug info.
VT_LINE_TABLES=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

vt_build() {
  local dir=$1; shift
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
  export CCACHE_BASEDIR=$VT_ROOT
  # Debug info would otherwise tie every cached object to the clone's folder.
  export CCACHE_NOHASHDIR=1
  ccache --max-size=5G >/dev/null 2>&1 || true
  cmake -S "$VT_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "${VT_JOBS:-$(nproc)}"
}

# vt_configure BUILD_DIR [cmake args...]: configures BUILD_DIR unless it was configured
# with the same arguments before. The extra checks call it once per target, and ninja
# re-runs cmake by itself when a CMakeLists.txt changes, so a repeat is only time lost.
vt_configure() {
  local dir=$1; shift
  local stamp=$dir/vt-configure-args wanted
  wanted=$(printf '%s\n' "$VT_ROOT" "$@")
  if [ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    return 0
  fi
  rm -f "$stamp"
  cmake -S "$VT_ROOT" -B "$dir" -G Ninja "$@" >/dev/null || return 1
  printf '%s\n' "$wanted" >"$stamp"
}

vt_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# The user PostgreSQL runs as: PostgreSQL refuses to run as root.
vt_pg_user() {
  if [ "$(id -u)" -eq 0 ]; then echo postgres; else id -un; fi
}

vt_pg_run() {
  local user; user=$(vt_pg_user)
  if [ "$(id -un)" = "$user" ]; then "$@"; else runuser -u "$user" -- "$@"; fi
}

# Fails, naming the folder and what to change, when the user PostgreSQL runs as cannot
# reach DATA_DIR (a checkout under /root or a 0700 temporary folder): initdb would
# otherwise stop with a bare "Permission denied".
vt_pg_check_reach() {
  local data=$1 user dir path= parts
  user=$(vt_pg_user)
  [ "$(id -un)" = "$user" ] && return 0
  IFS=/ read -ra parts <<<"${data#/}"
  for dir in "${parts[@]}"; do
    path=$path/$dir
    [ -d "$path" ] || break
    if ! runuser -u "$user" -- test -x "$path" 2>/dev/null; then
      vt_die "PostgreSQL runs as user \"$user\", which cannot enter $path (mode $(stat -c %a "$path")," \
        "owner $(stat -c %U "$path")), so it cannot reach its data folder $data. Either let it through" \
        "(chmod o+x $path) or put the cluster elsewhere (VT_RUN_PG_DATA=/var/lib/vantrel/pgsql scripts/run.sh)."
    fi
  done
}

# vt_pg_start DATA_DIR PORT PASSWORD: a private cluster on loopback with role "vornroot" and database "vorn".
# PostgreSQL keeps its durable defaults; VT_PG_EXTRA_OPTIONS adds server options (the test
# command turns fsync off there: its clusters are thrown away).
vt_pg_start() {
  local data=$1 port=$2 password=$3 user
  user=$(vt_pg_user)
  mkdir -p "$data"
  vt_pg_check_reach "$data"
  [ "$(id -u)" -eq 0 ] && chown "$user" "$data" && chmod 700 "$data"
  if [ ! -f "$data/PG_VERSION" ]; then
    local pwfile; pwfile=$(mktemp)
    printf '%s\n' "$password" >"$pwfile"
    chmod 644 "$pwfile"
    vt_pg_run "$VT_PG_BIN/initdb" -D "$data" -U vornroot --pwfile="$pwfile" -A scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null
    rm -f "$pwfile"
  fi
  vt_pg_run "$VT_PG_BIN/pg_ctl" -D "$data" -l "$data/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $data -c max_connections=200 ${VT_PG_EXTRA_OPTIONS:-}" start >/dev/null
  PGPASSWORD=$password psql -h 127.0.0.1 -p "$port" -U vornroot -d postgres -tAc \
    "SELECT 1 FROM pg_database WHERE datname='vorn'" | grep -q 1 ||
    PGPASSWORD=$password psql -h 127.0.0.1 -p "$port" -U vornroot -d postgres -qc 'CREATE DATABASE vorn' >/dev/null
}

vt_pg_stop() {
  local data=$1
  [ -f "$data/postmaster.pid" ] && vt_pg_run "$VT_PG_BIN/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1
  return 0
}

# Loads the schema into database "vorn" if the tree has one and the database is still empty.
vt_pg_load_schema() {
  local port=$1 password=$2 schema=$VT_ROOT/dataaccess/sql/schema.sql
  [ -f "$schema" ] || return 0
  if ! PGPASSWORD=$password psql -h 127.0.0.1 -p "$port" -U vornroot -d vorn -tAc \
      "SELECT 1 FROM information_schema.tables WHERE table_name='setting'" | grep -q 1; then
    PGPASSWORD=$password psql -h 127.0.0.1 -p "$port" -U vornroot -d vorn -q -v ON_ERROR_STOP=1 -f "$schema" >/dev/null
  fi
}

# vt_secret_file FILE: a random password in FILE (mode 0600), made once and then kept.
vt_secret_file() {
  local file=$1
  if [ ! -s "$file" ]; then
    (umask 077; openssl rand -hex 24 >"$file")
  fi
  chmod 600 "$file"
}

# vt_redis_cli PORT PASSWORD ARGS...: redis-cli on 127.0.0.1:PORT, authenticated when PASSWORD
# is not empty.
vt_redis_cli() {
  local port=$1 password=$2; shift 2
  (if [ -n "$password" ]; then export REDISCLI_AUTH=$password; fi
   exec redis-cli -h 127.0.0.1 -p "$port" "$@")
}

# vt_redis_start DIR PORT [PASSWORD_FILE]
# With a password file, Redis requires that password (AUTH). The password goes only into
# DIR/redis.conf (mode 0600), which redis-server reads, and into redis-cli's environment
# (REDISCLI_AUTH): never onto a command line, where any local user could read it.
vt_redis_start() {
  local dir=$1 port=$2 pwfile=${3:-} password=
  mkdir -p "$dir"
  if [ -n "$pwfile" ]; then
    [ -s "$pwfile" ] || vt_die "the Redis password file $pwfile is missing or empty"
    password=$(head -n1 "$pwfile")
    [[ $password =~ ^[A-Za-z0-9._~+/=-]+$ ]] || vt_die "the Redis password in $pwfile has characters a config file cannot hold"
  fi
  (umask 077
   cat >"$dir/redis.conf" <<CONF
port $port
bind 127.0.0.1
dir $dir
daemonize yes
pidfile $dir/redis.pid
logfile $dir/redis.log
save ""
appendonly no
CONF
   [ -n "$password" ] && printf 'requirepass %s\n' "$password" >>"$dir/redis.conf"
   true)
  chmod 600 "$dir/redis.conf"
  redis-server "$dir/redis.conf"
  for _ in $(seq 50); do
    vt_redis_cli "$port" "$password" ping 2>/dev/null | grep -q PONG && return 0
    sleep 0.1
  done
  vt_die "redis-server did not start on port $port (see $dir/redis.log)"
}

vt_redis_stop() {
  local dir=$1
  if [ -f "$dir/redis.pid" ]; then
    local pid; pid=$(cat "$dir/redis.pid")
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dir/redis.pid"
  fi
  return 0
}
