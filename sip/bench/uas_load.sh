#!/usr/bin/env bash
# Load run: several SIPp processes at once drive the test peer (vt_sip_peer) over UDP on
# loopback; prints the completed transactions per second of wall time and per second of
# the peer's own CPU time (what the stack costs, whatever the load generators manage).
# With more than one peer thread, that many stacks share the UDP port (SO_REUSEPORT) and
# the kernel spreads the SIPp processes over them.
# Not run by ctest; bounded call counts, loopback only.
# Usage: sip/bench/uas_load.sh [scenario: options|invite|register] [calls] [rate] [sipp processes] [peer threads]
# Environment: PEER_CPUS / SIPP_CPUS pin the peer and the SIPp processes (taskset lists,
# e.g. PEER_CPUS=2 SIPP_CPUS=4-7); VT_SIP_PEER runs another vt_sip_peer binary.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${VT_BUILD_DIR:-$ROOT/build/test}
SCENARIO=${1:-options}
CALLS=${2:-200000}
RATE=${3:-80000}
PROCS=${4:-4}
THREADS=${5:-1}
PEER=${VT_SIP_PEER:-$BUILD/sip/tools/vt_sip_peer}
PIN_PEER=(); [ -n "${PEER_CPUS:-}" ] && PIN_PEER=(taskset -c "$PEER_CPUS")
PIN_SIPP=(); [ -n "${SIPP_CPUS:-}" ] && PIN_SIPP=(taskset -c "$SIPP_CPUS")
[ -x "$PEER" ] || { echo "build vt_sip_peer first (ninja -C $BUILD vt_sip_peer)"; exit 1; }
WORK=$(mktemp -d /tmp/sip-load.XXXXXX)
PIDS=()
trap 'kill "${PIDS[@]}" "$PEER_PID" 2>/dev/null || true; wait 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$WORK"' EXIT
"${PIN_PEER[@]}" "$PEER" --udp 0 --quiet --threads "$THREADS" --port-file "$WORK/ports" &
PEER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/ports" ] && break; sleep 0.05; done
PORT=$(awk '/UDP/{print $2}' "$WORK/ports")
TICKS=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$PEER_PID/stat"; }
CPU_START=$(cpu_ticks)
START=$(date +%s.%N)
for i in $(seq "$PROCS"); do
  "${PIN_SIPP[@]}" sipp "127.0.0.1:$PORT" -sf "$ROOT/sip/tests/data/sipp/$SCENARIO.xml" -t u1 -i 127.0.0.1 -p 0 \
    -m $((CALLS / PROCS)) -r $((RATE / PROCS)) -l 5000 -timeout 120s -nostdin -max_retrans 2 -buff_size 4194304 \
    > "$WORK/sipp$i.out" 2>&1 &
  PIDS+=($!)
done
for pid in "${PIDS[@]}"; do wait "$pid" || true; done
END=$(date +%s.%N)
CPU_END=$(cpu_ticks)
OK=0; FAILED=0
for i in $(seq "$PROCS"); do
  o=$(grep -E "Successful call" "$WORK/sipp$i.out" | tail -1 | awk '{print $NF}' || true); OK=$((OK + ${o:-0}))
  f=$(grep -E "Failed call" "$WORK/sipp$i.out" | tail -1 | awk '{print $NF}' || true); FAILED=$((FAILED + ${f:-0}))
done
awk -v ok="$OK" -v failed="$FAILED" -v s="$START" -v e="$END" -v sc="$SCENARIO" -v p="$PROCS" -v t="$THREADS" \
  -v cpu=$((CPU_END - CPU_START)) -v hz="$TICKS" \
  'BEGIN { printf "%s: %d SIPp processes, %d peer threads, %d completed, %d failed, %.0f per second, peer CPU %.2f s, %.0f per peer CPU second\n",
           sc, p, t, ok, failed, ok / (e - s), cpu / hz, (cpu > 0 ? ok / (cpu / hz) : 0) }'
