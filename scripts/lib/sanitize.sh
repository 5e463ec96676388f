# Builds test targets under ThreadSanitizer and AddressSanitizer, each in a build folder
# of its own, and runs them. Sourced by the folders' tests/sanitize.sh, never run.
#
#   vt_sanitize RUNNER "TARGET..." [thread|address]...
#
# RUNNER is a function the caller defines; it is called once per sanitizer with the
# build folder and runs the built tests. Both sanitizers when none is named. Exits
# non-zero when a build fails or a sanitizer reports (the callers run with set -e).
# VT_SANITIZE_STEP=build only builds, =run only runs what an earlier build made.

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

vt_sanitize() {
  local runner=$1 targets=$2
  shift 2
  local root kinds=("$@") jobs=${VT_JOBS:-3} kind build flags
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  [ ${#kinds[@]} -eq 0 ] && kinds=(thread address)
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  for kind in "${kinds[@]}"; do
    case $kind in
      thread|address) ;;
      *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
    esac
  done
  for kind in "${kinds[@]}"; do
    build=${VT_SANITIZE_BUILD_ROOT:-$root/build}/sanitize-$kind
    flags="-fsanitize=$kind -fno-omit-frame-pointer -g1 -O1"
    [ "$kind" = thread ] && flags="$flags -Wno-tsan"
    if [ "${VT_SANITIZE_STEP:-all}" != run ]; then
      vt_configure "$build" -DCMAKE_BUILD_TYPE=Debug -DVT_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$kind"
      # shellcheck disable=SC2086 # the target list is split on purpose
      ninja -C "$build" -j"$jobs" $targets
    fi
    [ "${VT_SANITIZE_STEP:-all}" = build ] && continue
    echo "== $kind sanitizer"
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    export ASAN_OPTIONS="detect_leaks=1 halt_on_error=1"
    "$runner" "$build"
  done
}
