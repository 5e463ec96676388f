#!/usr/bin/env bash
# The dialog layer under load against Kamailio 5.6 on loopback, one SIPp generator each,
# same run, same pinned cores:
#   register: digest REGISTERs (401, then 200) for N users through vt_sip_ua's registrar
#             vs Kamailio with usrloc in memory, registrar and pv_www_authenticate;
#   invite:   INVITE-to-BYE calls through vt_sip_ua's B2BUA vs Kamailio's tm stateful
#             proxy with record-route, a SIPp UAS behind both;
#   presence: presence subscriptions (SUBSCRIBE, 200, NOTIFY, unsubscribe, NOTIFY
#             terminated) to vt_sip_ua's presence agent (ours only: no peer figure);
#   message:  MESSAGEs relayed to a SIPp receiver, by vt_sip_ua to the receiver's
#             registered contact vs Kamailio's tm relay.
# Prints per server: completed, failed, rate over wall time, server CPU seconds (every
# process of the server), p99 set-up time (REGISTER to 200, INVITE to 200), for vt_sip_ua
# the dialog layer's counts (503s of overload, messages dropped), its peak resident memory
# and page faults (what the run's calls left held shows there), and the ratio.
# Runs on one server core, then on two (TWO_CORES=0 skips the second round).
# Usage: sip/bench/dum_load.sh [register|invite|presence|message|a,b|both|all] [users or calls, 10000]
#        [rate, 2000]   (both: register and invite; all, the default: every mode)
# Environment: SERVER_CPUS (default 2; the two-core round adds the next CPU), SIPP_CPUS
# (default 4-5), UAS_CPUS (default 6), VT_BUILD_DIR (a Release tree for figures: the
# run prints the build type it measured), KEEP=1 keeps the work folder.
# Exit status 1 when a server failed any call (SMOKE=1: when vt_sip_ua did). Not in
# ctest's default run beyond a smoke.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${VT_BUILD_DIR:-$ROOT/build/dev}
WHAT=${1:-all}
COUNT=${2:-10000}
RATE=${3:-2000}
SERVER_CPUS=${SERVER_CPUS:-2}
SIPP_CPUS=${SIPP_CPUS:-4-5}
UAS_CPUS=${UAS_CPUS:-6}
UA=$BUILD/sip/tools/vt_sip_ua/vt_sip_ua
KAMAILIO=${KAMAILIO:-/usr/sbin/kamailio}
MODULES=${KAMAILIO_MODULES:-/usr/lib/x86_64-linux-gnu/kamailio/modules}
SCENARIOS=$ROOT/sip/bench/sipp
[ -x "$UA" ] || { echo "build vt_sip_ua first (cmake --build $BUILD --target vt_sip_ua)"; exit 2; }
[ -x "$KAMAILIO" ] || { echo "kamailio is missing (Debian package kamailio)"; exit 2; }
command -v sipp >/dev/null || { echo "sipp is missing (Debian package sip-tester)"; exit 2; }
# Both servers ask for 4 MiB UDP receive buffers (Kamailio's maxbuffer, vt_sip_ua's default),
# so a burst is queued rather than lost to retransmissions; raised where the system lets us.
if [ "${SMOKE:-0}" != 1 ] && [ "$(cat /proc/sys/net/core/rmem_max 2>/dev/null || echo 0)" -lt 4194304 ]; then
  sysctl -q -w net.core.rmem_max=4194304 2>/dev/null || echo "note: net.core.rmem_max stays below 4 MiB"
fi
WORK=$(mktemp -d /tmp/dum-load.XXXXXX)
SERVER_PID=""
UAS_PID=""
stop_server() {
  [ -n "$SERVER_PID" ] && { kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; }
  SERVER_PID=""
}
stop_uas() {
  [ -n "$UAS_PID" ] && { kill "$UAS_PID" 2>/dev/null || true; wait "$UAS_PID" 2>/dev/null || true; }
  UAS_PID=""
}
trap 'stop_server; stop_uas; [ -n "${KEEP:-}" ] || rm -rf "$WORK"' EXIT

free_udp_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Waits (bounded) until something listens on the UDP port.
wait_udp() {
  for _ in $(seq 200); do
    [ -n "$(ss -Hlun "sport = :$1" 2>/dev/null)" ] && return 0
    sleep 0.05
  done
  echo "nothing listens on UDP $1"; return 1
}
tree_pids() { echo "$1"; for c in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree_pids "$c"; done; }
cpu_ticks() {
  local total=0 t
  for p in $(tree_pids "$1"); do
    t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0); total=$((total + t))
  done
  echo "$total"
}
TICKS=$(getconf CLK_TCK)

# Users: userN with password "secret" for both servers.
{ echo "SEQUENTIAL"; for i in $(seq "$COUNT"); do echo "user$i;[authentication username=user$i password=secret]"; done; } \
  > "$WORK/users.csv"
for i in $(seq "$COUNT"); do echo "user$i secret"; done > "$WORK/users"

kamailio_cfg() {   # port children mode [uas port]
  cat <<CFG
#!KAMAILIO
debug=0
log_stderror=yes
fork=yes
children=$2
maxbuffer=4194304
disable_tcp=yes
listen=udp:127.0.0.1:$1
mpath="$MODULES"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "rr.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
loadmodule "textops.so"
loadmodule "siputils.so"
modparam("usrloc", "db_mode", 0)
request_route {
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  if (is_method("REGISTER")) {
    if (!pv_www_authenticate("\$td", "secret", "0")) { www_challenge("\$td", "1"); exit; }
    if (!save("location")) sl_reply_error();
    exit;
  }
  if (has_totag()) {
    # In dialog: our own Route is taken off; the Request-URI is the peer's Contact.
    loose_route();
    if (is_method("ACK") && !t_check_trans()) { forward(); exit; }
    t_relay();
    exit;
  }
  if (is_method("INVITE")) record_route();
  \$du = "sip:127.0.0.1:${4:-5060}";
  if (!t_relay()) sl_reply_error();
}
CFG
}

start_ours() {   # cpus mode uasport
  local args=(--address 127.0.0.1 --udp-port 0 --min-expires 60 --t1 500)
  [ "$2" = register ] && args+=(--users "$WORK/users")
  [ "$2" = invite ] && args+=(--route "sip:127.0.0.1:$3")
  taskset -c "$1" "$UA" "${args[@]}" > "$WORK/ua.out" 2>"$WORK/ua.err" &
  SERVER_PID=$!
  # Up to 30 s, and a server that ended says so: once, in a full test run, the invite
  # round's server had printed neither its port nor an error after 10 s.
  for _ in $(seq 600); do
    grep -q '^ready' "$WORK/ua.out" 2>/dev/null && break
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.05
  done
  PORT=$(awk '$1 == "UDP" {print $2}' "$WORK/ua.out")
  if [ -z "$PORT" ]; then
    if kill -0 "$SERVER_PID" 2>/dev/null; then
      echo "vt_sip_ua did not start within 30 s"
    else
      local code=0
      wait "$SERVER_PID" || code=$?
      SERVER_PID=""
      echo "vt_sip_ua did not start: it ended with status $code"
    fi
    cat "$WORK/ua.out" "$WORK/ua.err"
    return 1
  fi
  if [ "$2" = message ]; then
    # Our relay goes to the receiver's registered contact (Kamailio is told its address).
    (cd "$WORK" && taskset -c "$SIPP_CPUS" sipp "127.0.0.1:$PORT" -sf "$SCENARIOS/register_contact.xml" -s callee \
       -key contact "sip:callee@127.0.0.1:$3" -i 127.0.0.1 -p 0 -m 1 -nostdin -timeout 10s -timeout_error \
       > "$WORK/register.out" 2>&1) || { echo "the receiver could not register"; tail -5 "$WORK/register.out"; return 1; }
  fi
}
start_kamailio() {   # cpus mode uasport children
  # Kamailio must be told its port: another one if someone took it meanwhile.
  for _ in 1 2 3; do
    PORT=$(free_udp_port)
    kamailio_cfg "$PORT" "$4" "$2" "$3" > "$WORK/kamailio.cfg"
    # TLSF for both memory pools: with the default first-fit manager every allocation
    # walks the free fragments that thousands of live transactions leave, and Kamailio
    # spent its time in qm_malloc and fell behind at a few hundred calls a second.
    # 1 GiB of shared memory: with 256 MiB the transactions of 10,000 calls offered at
    # 3,000 a second (each lingers some seconds after its end) ran it out, and Kamailio
    # answered 500 to the calls beyond.
    taskset -c "$1" "$KAMAILIO" -f "$WORK/kamailio.cfg" -DD -E -m 1024 -M 16 -x tlsf -X tlsf -Y "$WORK" \
      > "$WORK/kam.out" 2>&1 &
    SERVER_PID=$!
    wait_udp "$PORT" && kill -0 "$SERVER_PID" 2>/dev/null && return 0
    stop_server
  done
  echo "kamailio did not start"; tail -5 "$WORK/kam.out"; return 1
}

# Runs SIPp against PORT; sets OK, FAILED, SECONDS_WALL, P99.
run_sipp() {   # label scenario extra args...
  local label=$1 scenario=$2; shift 2
  local dir="$WORK/$label"; mkdir -p "$dir"
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && taskset -c "$SIPP_CPUS" sipp "127.0.0.1:$PORT" -sf "$SCENARIOS/$scenario" -t u1 -i 127.0.0.1 -p 0 \
     -m "$COUNT" -r "$RATE" -l 20000 -timeout 300s -nostdin -buff_size 4194304 -trace_rtt -rtt_freq 1 "$@" \
     > out.txt 2>&1) || true
  end=$(date +%s.%N)
  SECONDS_WALL=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
  OK=$(grep -E "Successful call" "$dir/out.txt" | tail -1 | awk '{print $NF}' || true); OK=${OK:-0}
  FAILED=$(grep -E "Failed call" "$dir/out.txt" | tail -1 | awk '{print $NF}' || true); FAILED=${FAILED:-0}
  P99=$(cat "$dir"/*_rtt.csv 2>/dev/null | awk -F';' 'NR > 1 && $2 ~ /^[0-9.]+$/ {print $2}' | sort -n |
        awk '{v[NR] = $1} END { if (NR == 0) print "n/a"; else { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.2f", v[i] } }')
}

STATUS=0
declare -A RATES
measure() {   # server cores mode
  local server=$1 cpus=$2 mode=$3 uas_port="" children
  children=$(awk -F, -v c="$cpus" 'BEGIN { n = split(c, p, ","); if (n == 1 && c ~ /-/) { split(c, r, "-"); print r[2] - r[1] + 1 } else print n }')
  if [ "$mode" = invite ] || [ "$mode" = message ]; then
    local uas=(-sn uas); [ "$mode" = message ] && uas=(-sf "$SCENARIOS/message_receiver.xml")
    for _ in 1 2 3; do
      uas_port=$(free_udp_port)
      (cd "$WORK" && exec taskset -c "$UAS_CPUS" sipp "${uas[@]}" -i 127.0.0.1 -p "$uas_port" -nostdin -buff_size 4194304 \
         > "$WORK/uas.out" 2>&1) &
      UAS_PID=$!
      wait_udp "$uas_port" && kill -0 "$UAS_PID" 2>/dev/null && break
      stop_uas
    done
    [ -n "$UAS_PID" ] || { echo "the SIPp UAS did not start"; return 1; }
  fi
  if [ "$server" = vt_sip_ua ]; then start_ours "$cpus" "$mode" "$uas_port"; else start_kamailio "$cpus" "$mode" "$uas_port" "$children"; fi
  local before after
  before=$(cpu_ticks "$SERVER_PID")
  case $mode in
    register) run_sipp "$server-$mode-$children" register_load.xml -inf "$WORK/users.csv" ;;
    invite) run_sipp "$server-$mode-$children" uac_call.xml -s callee ;;
    presence) run_sipp "$server-$mode-$children" subscribe_load.xml -s presentity ;;
    message) run_sipp "$server-$mode-$children" message_load.xml -s callee ;;
  esac
  after=$(cpu_ticks "$SERVER_PID")
  local memory=""
  [ "$server" = vt_sip_ua ] && memory=$(awk '$1 == "VmHWM:" {printf ", peak RSS %d MB", $2 / 1024}' "/proc/$SERVER_PID/status" 2>/dev/null;
                                       awk '{printf ", page faults %d", $10 + $12}' "/proc/$SERVER_PID/stat" 2>/dev/null || true)
  stop_server
  stop_uas
  [ -f "$WORK/uas.out" ] && mv "$WORK/uas.out" "$WORK/$server-$mode-$children/uas.out"   # KEEP=1 keeps each round's
  # vt_sip_ua prints its dialog layer's counts on the way out: a failed call is then a
  # 503 of overload (refused) or work lost to a full queue (dropped).
  local stats=""
  [ "$server" = vt_sip_ua ] && stats=$(awk '$1 == "statistics" {printf ", refused %s, outbound dropped %s, inbound dropped %s", $3, $5, $7}' "$WORK/ua.out")
  stats+=$memory
  local rate
  rate=$(awk -v ok="$OK" -v s="$SECONDS_WALL" 'BEGIN { printf "%.0f", (s > 0 ? ok / s : 0) }')
  RATES["$server-$mode-$children"]=$rate
  awk -v sv="$server" -v m="$mode" -v c="$children" -v ok="$OK" -v f="$FAILED" -v r="$rate" -v p="$P99" \
      -v cpu=$((after - before)) -v hz="$TICKS" \
      -v st="$stats" \
      'BEGIN { printf "%-9s %-8s %d core(s): %6d completed, %d failed, %6d per second, server CPU %6.2f s, p99 set-up %s ms%s\n",
               sv, m, c, ok, f, r, cpu / hz, p, st }'
  if [ "$FAILED" != 0 ] || [ "$OK" != "$COUNT" ]; then
    # SMOKE=1 (the ctest run on a busy machine): only our own failures count.
    [ "${SMOKE:-0}" = 1 ] && [ "$server" = kamailio ] || STATUS=1
  fi
}

case $WHAT in
  all) modes=(register invite presence message) ;;
  both) modes=(register invite) ;;
  *) IFS=, read -ra modes <<< "$WHAT" ;;   # one mode, or several: presence,message
esac
rounds=("$SERVER_CPUS")
if [ "${TWO_CORES:-1}" != 0 ]; then
  first=${SERVER_CPUS%%[-,]*}; rounds+=("$first-$((first + 1))")
fi
echo "dum_load: $COUNT per run at $RATE offered per second; SIPp on CPUs $SIPP_CPUS, UAS on $UAS_CPUS"
echo "build: $BUILD ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt" 2>/dev/null || true))"
for cpus in "${rounds[@]}"; do
  for mode in "${modes[@]}"; do
    measure vt_sip_ua "$cpus" "$mode"
    # Kamailio's presence needs a database: subscriptions are measured on ours alone.
    [ "$mode" = presence ] && continue
    measure kamailio "$cpus" "$mode"
    n=$(awk -v c="$cpus" 'BEGIN { if (c ~ /-/) { split(c, r, "-"); print r[2] - r[1] + 1 } else print 1 }')
    awk -v m="$mode" -v n="$n" -v a="${RATES[vt_sip_ua-$mode-$n]}" -v b="${RATES[kamailio-$mode-$n]}" \
        'BEGIN { printf "%-8s %d core(s): vt_sip_ua / kamailio = %.2fx\n", m, n, (b > 0 ? a / b : 0) }'
  done
done
exit "$STATUS"
