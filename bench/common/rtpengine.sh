# Starts rtpengine (rtpengine-daemon, userspace: no kernel module) for a load run to be
# measured beside. Sourced by the run scripts; the figures mean something only beside the
# peer's, so a missing rtpengine fails the run.
#   rtpengine_start WORKDIR LIMIT_SECONDS [rtpengine options...]
# sets rtpengine_ng (HOST:PORT of its ng control socket) and rtpengine_pid (the rtpengine
# process itself, for its CPU time); rtpengine_stop ends it. A prefix command (e.g.
# taskset) may be put in the array rtpengine_wrap. LIMIT_SECONDS bounds its life even if
# the calling script is killed hard.
rtpengine_wrap=()
rtpengine_ng=""
rtpengine_pid=""
_rtpengine_timeout_pid=""

rtpengine_start() {
    local work=$1 limit=$2
    shift 2
    local binary
    binary=$(command -v rtpengine || true)
    if [[ -z $binary ]]; then
        echo "rtpengine is not installed (apt-get install rtpengine-daemon, listed in bench/debian-packages.txt)" >&2
        return 1
    fi
    # A free loopback UDP port for the ng control socket; rtpengine takes its media ports
    # from its own range.
    local port="" candidate
    for candidate in $(seq 22300 22399); do
        if ! ss -uln | awk '{print $4}' | grep -q ":$candidate\$"; then
            port=$candidate
            break
        fi
    done
    if [[ -z $port ]]; then
        echo "no free port for rtpengine's ng socket" >&2
        return 1
    fi
    timeout "$limit" "${rtpengine_wrap[@]}" "$binary" "$@" --config-file=none --foreground --log-stderr \
        --log-level=3 --table=-1 --interface=127.0.0.1 --listen-ng=127.0.0.1:$port \
        --port-min=30000 --port-max=39999 --timeout=60 --delete-delay=0 > "$work/rtpengine.log" 2>&1 &
    _rtpengine_timeout_pid=$!
    local i
    for i in $(seq 1 50); do
        rtpengine_pid=$(pgrep -P "$_rtpengine_timeout_pid" -x rtpengine) && break
        kill -0 "$_rtpengine_timeout_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z $rtpengine_pid ]]; then
        echo "rtpengine did not start:" >&2
        tail -5 "$work/rtpengine.log" >&2
        return 1
    fi
    rtpengine_ng=127.0.0.1:$port
}

rtpengine_stop() {
    if [[ -n $_rtpengine_timeout_pid ]] && kill -0 "$_rtpengine_timeout_pid" 2>/dev/null; then
        kill "$_rtpengine_timeout_pid" 2>/dev/null
        wait "$_rtpengine_timeout_pid" 2>/dev/null
    fi
    _rtpengine_timeout_pid=""
}
