#!/usr/bin/env bash
# Load run: SIPp drives the test peer (vt_sip_peer) over UDP on loopback and the script
# prints the completed transactions per second. Not run by ctest.
# Usage: sip/bench/uas_load.sh [scenario: options|invite|register] [calls] [rate]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${VT_BUILD_DIR:-$ROOT/build/test}
SCENARIO=${1:-options}
CALLS=${2:-20000}
RATE=${3:-5000}
PEER=$BUILD/sip/tools/vt_sip_peer
[ -x "$PEER" ] || { echo "build vt_sip_peer first (ninja -C $BUILD vt_sip_peer)"; exit 1; }
WORK=$(mktemp -d /tmp/sip-load.XXXXXX)
trap 'kill "$PEER_PID" 2>/dev/null || true; wait "$PEER_PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT
"$PEER" --udp 0 --quiet --port-file "$WORK/ports" &
PEER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/ports" ] && break; sleep 0.05; done
PORT=$(awk '/UDP/{print $2}' "$WORK/ports")
START=$(date +%s.%N)
sipp "127.0.0.1:$PORT" -sf "$ROOT/sip/tests/data/sipp/$SCENARIO.xml" -t u1 -i 127.0.0.1 -m "$CALLS" \
  -r "$RATE" -l 2000 -timeout 120s -nostdin -max_retrans 2 > "$WORK/sipp.out" 2>&1 || true
END=$(date +%s.%N)
OK=$(grep -E "Successful call" "$WORK/sipp.out" | tail -1 | awk '{print $NF}')
FAILED=$(grep -E "Failed call" "$WORK/sipp.out" | tail -1 | awk '{print $NF}')
awk -v ok="${OK:-0}" -v failed="${FAILED:-0}" -v s="$START" -v e="$END" -v sc="$SCENARIO" \
  'BEGIN { printf "%s: %d completed, %d failed, %.0f per second\n", sc, ok, failed, ok / (e - s) }'
