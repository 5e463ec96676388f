#!/usr/bin/env bash
# Installs the minimal web folder that VantSiteRunner serves, beside the program:
#   <bin>/web/nginx/  nginx prefix: conf/nginx.conf on 127.0.0.1:8081 with the FastCGI
#                     upstream on the worker ports of system.ini, logs/, temp/, html/index.php
#   <bin>/web/php/    PHPRC folder with php.ini
# A configuration written by this script is rewritten on every run (so that it follows the
# worker count and base port); one the operator has changed (marker line removed) is kept.
#   sitelauncher/install-web.sh BIN_DIR [HTTP_PORT]
set -euo pipefail
BIN=${1:?usage: install-web.sh BIN_DIR [HTTP_PORT]}
HTTP_PORT=${2:-8081}
# The port is written into nginx.conf (through sed): a number, or nothing is written.
[[ $HTTP_PORT =~ ^[0-9]{1,5}$ ]] && ((10#$HTTP_PORT >= 1 && 10#$HTTP_PORT <= 65535)) ||
  { echo "install-web.sh: HTTP_PORT must be a port number from 1 to 65535, not '$HTTP_PORT'" >&2; exit 1; }
HTTP_PORT=$((10#$HTTP_PORT))
WEB=$BIN/web
MARK="# written by sitelauncher/install-web.sh"

ini_value() { # ini_value KEY DEFAULT: a key of [VANTSITERUNNER] in system.ini
  # Read as the launcher reads it: blanks around section names, keys and values and CR
  # line ends do not count, so nginx's upstream names the ports the workers really use.
  local v=""
  [ -f "$BIN/system.ini" ] && v=$(awk -v k="$1" '
    { gsub(/^[ \t\r]+|[ \t\r]+$/, "") }
    /^[;#]/ { next }
    /^\[/ { n = substr($0, 2, index($0, "]") - 2); gsub(/^[ \t]+|[ \t]+$/, "", n); s = (n == "VANTSITERUNNER"); next }
    s && (i = index($0, "=")) > 1 {
      key = substr($0, 1, i - 1); sub(/[ \t]+$/, "", key)
      if (key == k) { v = substr($0, i + 1); sub(/^[ \t]+/, "", v); print v; exit }
    }' "$BIN/system.ini")
  echo "${v:-$2}"
}
WORKERS=$(ini_value FCGI_MAX_PROCESSERS 2)
BASE=$(ini_value FCGI_BASE_PORT 9000)
[[ $WORKERS =~ ^[0-9]+$ && $BASE =~ ^[0-9]+$ ]] || { echo "install-web.sh: bad worker settings in $BIN/system.ini" >&2; exit 1; }
# The launcher refuses more workers (kMaxWorkerCount in SiteSettings.hpp); the digits are
# counted first, as a longer number would wrap in bash's arithmetic.
MAX_WORKERS=256
DIGITS=${WORKERS#"${WORKERS%%[!0]*}"}
((${#DIGITS} <= 3 && 10#${DIGITS:-0} <= MAX_WORKERS)) ||
  { echo "install-web.sh: FCGI_MAX_PROCESSERS in $BIN/system.ini must be at most $MAX_WORKERS, not $WORKERS" >&2; exit 1; }
# Decimal as the launcher reads them: bash would take 010 for 8.
WORKERS=$((10#$WORKERS))
BASE=$((10#$BASE))

mkdir -p "$WEB/nginx/conf" "$WEB/nginx/logs" "$WEB/nginx/temp" "$WEB/nginx/html" "$WEB/php"

CONF=$WEB/nginx/conf/nginx.conf
if [ ! -f "$CONF" ] || grep -qxF "$MARK" "$CONF"; then
  {
    echo "$MARK"
    cat <<CONF
# Runs in the foreground under VantSiteRunner ("daemon off;" comes from its command line).
worker_processes 2;
pid logs/nginx.pid;
error_log logs/error.log;
events { worker_connections 256; }
http {
  access_log logs/access.log;
  client_body_temp_path temp/client;
  proxy_temp_path temp/proxy;
  fastcgi_temp_path temp/fastcgi;
  uwsgi_temp_path temp/uwsgi;
  scgi_temp_path temp/scgi;
  upstream php {
CONF
    for ((i = 0; i < (WORKERS > 0 ? WORKERS : 1); i++)); do
      echo "    server 127.0.0.1:$((BASE + i));"
    done
    cat <<'CONF'
  }
  server {
    listen 127.0.0.1:HTTP_PORT;
    root html;
    # The placeholder site: every path is answered by index.php.
    location / {
      fastcgi_param SCRIPT_FILENAME $document_root/index.php;
      fastcgi_param SCRIPT_NAME /index.php;
      fastcgi_param REQUEST_METHOD $request_method;
      fastcgi_param QUERY_STRING $query_string;
      fastcgi_param REQUEST_URI $request_uri;
      fastcgi_param CONTENT_TYPE $content_type;
      fastcgi_param CONTENT_LENGTH $content_length;
      fastcgi_param SERVER_PROTOCOL $server_protocol;
      fastcgi_param SERVER_NAME $server_name;
      fastcgi_param REMOTE_ADDR $remote_addr;
      fastcgi_param GATEWAY_INTERFACE CGI/1.1;
      fastcgi_param REDIRECT_STATUS 200;
      fastcgi_pass php;
    }
  }
}
CONF
  } | sed "s/HTTP_PORT/$HTTP_PORT/" >"$CONF.tmp"
  mv "$CONF.tmp" "$CONF"
fi
[ -f "$WEB/nginx/html/index.php" ] || cat >"$WEB/nginx/html/index.php" <<'PHP'
<?php
header('Content-Type: text/html; charset=utf-8');
echo "<!DOCTYPE html>\n<html><head><title>Vantrel</title></head>\n";
echo "<body><h1>Vantrel web server</h1><p>The web front end is running.</p></body></html>\n";
PHP
[ -f "$WEB/php/php.ini" ] || cat >"$WEB/php/php.ini" <<'INI'
; PHP settings of the web front end's FastCGI workers (PHPRC points here).
expose_php = Off
display_errors = Off
log_errors = On
cgi.fix_pathinfo = 0
INI
