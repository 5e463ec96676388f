#!/usr/bin/env bash
# Lets a test stop, start or restart the servers that scripts/test.sh started.
set -euo pipefail
source "$(dirname "$0")/common.sh"
case "${1:-}" in
  pg-stop) vt_pg_stop "$VT_PG_DATA" ;;
  pg-start) vt_pg_start "$VT_PG_DATA" "$VT_PG_PORT" "$VT_PG_PASSWORD" ;;
  pg-restart) vt_pg_stop "$VT_PG_DATA"; vt_pg_start "$VT_PG_DATA" "$VT_PG_PORT" "$VT_PG_PASSWORD" ;;
  redis-stop) vt_redis_stop "$VT_REDIS_DIR" ;;
  redis-start) vt_redis_start "$VT_REDIS_DIR" "$VT_REDIS_PORT" "${VT_REDIS_PASSWORD_FILE:-}" ;;
  *) echo "usage: testsvc.sh pg-stop|pg-start|pg-restart|redis-stop|redis-start" >&2; exit 2 ;;
esac
