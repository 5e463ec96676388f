#!/bin/bash
# Load figures of the media relay: the generator alone (phone to phone, the floor of the
# latency figures), our relay (in process) and rtpengine (rtpengine-daemon, required: the
# run fails without it) in userspace mode (no kernel module) on the same load, driven over
# its ng control protocol on loopback; then the ratio of the two.
# Takes relay_bench from the second argument, else builds it in build/test (the test
# command leaves benchmarks out of its default build).
# Usage: bench/relay/run.sh [seconds per level] [path to relay_bench]
# Pinning: VT_BENCH_RELAY_CPUS (e.g. "6,7") puts both relays on those processors with one
# I/O thread each (our I/O threads, rtpengine's --num-threads), and VT_BENCH_GEN_CPUS
# (e.g. "4,5") the generator on others, so the two never share a core.
# VT_RELAY_IO_BACKEND ("auto", "epoll", "io_uring") picks our relay's I/O back end; each
# line of ours names the one it ran on.
set -u
seconds=${1:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
bench=${2:-$root/build/test/bench/relay/relay_bench}
levels="100 1000 2000"
if [[ $# -lt 2 && -f $root/build/test/build.ninja ]]; then
    cmake --build "$root/build/test" --target relay_bench -- -j "${VT_JOBS:-3}" >/dev/null || exit 1
fi
if [[ ! -x $bench ]]; then
    echo "run.sh: no relay_bench at $bench (build it first: ninja -C build/test relay_bench)" >&2
    exit 2
fi
source "$root/bench/common/rtpengine.sh"
work=$(mktemp -d)
cleanup() {
    rtpengine_stop
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

gen=()
relay_pin=()
engine_threads=()
if [[ -n ${VT_BENCH_GEN_CPUS:-} ]]; then
    gen=(taskset -c "$VT_BENCH_GEN_CPUS")
fi
if [[ -n ${VT_BENCH_RELAY_CPUS:-} ]]; then
    cpus=$(taskset -c "$VT_BENCH_RELAY_CPUS" nproc)
    export VT_RELAY_CPUS=$VT_BENCH_RELAY_CPUS VT_RELAY_IO_THREADS=$cpus
    relay_pin=(taskset -c "$VT_BENCH_RELAY_CPUS")
    engine_threads=(--num-threads="$cpus")
    echo "pinned: relays on processors $VT_BENCH_RELAY_CPUS ($cpus threads), generator on ${VT_BENCH_GEN_CPUS:-any}"
fi

# Bounded even if this script is killed hard: timeout ends rtpengine on its own.
limit=$(( (${seconds%.*} + 20) * 9 + 60 ))
rtpengine_wrap=("${relay_pin[@]}")
rtpengine_start "$work" "$limit" "${engine_threads[@]}" || exit 1
# relay_bench waits (bounded) for rtpengine to answer a ping before it starts; the relay's
# CPU is that of the rtpengine process itself, not of the timeout wrapper.
# Level by level, the generator alone, ours, then rtpengine, so that the load of the
# machine weighs on all alike.
# Any failed run fails the whole (the status is relay_bench's, not tee's).
for level in $levels; do
    "${gen[@]}" "$bench" --direct "$seconds" "$level" || exit 1
    "${gen[@]}" "$bench" "$seconds" "$level" | tee -a "$work/ours.txt"
    [[ ${PIPESTATUS[0]} -eq 0 ]] || exit 1
    "${gen[@]}" "$bench" --ng "$rtpengine_ng" --pid "$rtpengine_pid" "$seconds" "$level" | tee -a "$work/rtpengine.txt"
    if [[ ${PIPESTATUS[0]} -ne 0 ]]; then
        tail -5 "$work/rtpengine.log" >&2
        exit 1
    fi
done

# The no-drop point: the highest relayed rate among the levels with loss <= 0.01 %.
nodrop() {
    awk '/ sessions/ && /loss/ {
        loss = $0; sub(/.*loss +/, "", loss); sub(/ %.*/, "", loss)
        if (!match($0, /\( *[0-9]+ packets\/s\)/)) next
        rate = substr($0, RSTART + 1, RLENGTH - 1) + 0
        if (loss + 0 <= 0.01 && rate > best) { best = rate; at = $1 }
    } END { if (best > 0) printf "%.0f packets/s (%d sessions)", best, at; else printf "none of the levels" }' "$1"
}
echo "no-drop point (loss <= 0.01 %): ours $(nodrop "$work/ours.txt"); rtpengine $(nodrop "$work/rtpengine.txt")"
echo "ours / rtpengine (userspace), per level:"
paste -d '\n' <(grep sessions "$work/ours.txt") <(grep sessions "$work/rtpengine.txt") | awk '
    function field(line, key,    i, n, parts) {
        n = split(line, parts, " ")
        for (i = 1; i <= n; i++) if (parts[i] == key) return parts[i + 1]
        return ""
    }
    NR % 2 == 1 { ours = $0; next }
    {
        split(ours, o, " "); sessions = o[1]
        oc = ours; sub(/ packets\/s per core.*/, "", oc); n = split(oc, a, " "); ocore = a[n]
        rc = $0;   sub(/ packets\/s per core.*/, "", rc); n = split(rc, b, " "); rcore = b[n]
        printf "%6s sessions: packets/s per core %s vs %s (ratio %.2f); p99 %s us vs %s us\n", sessions,
            ocore, rcore, (rcore > 0 ? ocore / rcore : 0), field(ours, "p99"), field($0, "p99")
    }'
