#!/usr/bin/env bash
# Sets up and passes the tests: installs packages, builds once, starts PostgreSQL and
# Redis on free loopback ports in a temporary folder, runs every test with ctest, and
# stops the servers whatever the outcome. Extra arguments go to ctest (e.g. -L unit).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

vt_install_packages
vt_install_locales

BUILD=${VT_BUILD_DIR:-$VT_ROOT/build/test}
vt_say "building in $BUILD"
# No test runs a benchmark: they are built when named (ninja -C build/test relay_bench).
vt_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${VT_LINE_TABLES[@]}" -DVT_WERROR=ON -DVT_BENCH=OFF

VT_TEST_ROOT=$(mktemp -d /tmp/vantrel-test.XXXXXX)
chmod 755 "$VT_TEST_ROOT"
export VT_TEST_ROOT
export VT_PG_HOST=127.0.0.1
export VT_PG_PORT=$(vt_free_port)
export VT_PG_USER=vornroot
export VT_PG_PASSWORD=test-$RANDOM$RANDOM
export VT_PG_DB=vorn
export VT_PG_DATA=$VT_TEST_ROOT/pg
# A cluster thrown away after the run need not survive a crash: no fsync.
export VT_PG_EXTRA_OPTIONS="-c fsync=off"
export VT_REDIS_HOST=127.0.0.1
export VT_REDIS_PORT=$(vt_free_port)
export VT_REDIS_DIR=$VT_TEST_ROOT/redis
# Redis requires a password, as it does under the run command: tests read it from
# VT_REDIS_PASSWORD (the environment, never a command line).
export VT_REDIS_PASSWORD_FILE=$VT_TEST_ROOT/redis.password
vt_secret_file "$VT_REDIS_PASSWORD_FILE"
VT_REDIS_PASSWORD=$(cat "$VT_REDIS_PASSWORD_FILE")
export VT_REDIS_PASSWORD
# Tests stop, start and restart the servers through this command (pg-stop, pg-start,
# pg-restart, redis-stop, redis-start).
export VT_TESTSVC="bash $VT_ROOT/scripts/lib/testsvc.sh"

cleanup() {
  vt_redis_stop "$VT_REDIS_DIR"
  vt_pg_stop "$VT_PG_DATA"
  rm -rf "$VT_TEST_ROOT"
}
trap cleanup EXIT

vt_say "PostgreSQL on 127.0.0.1:$VT_PG_PORT, Redis on 127.0.0.1:$VT_REDIS_PORT"
vt_pg_start "$VT_PG_DATA" "$VT_PG_PORT" "$VT_PG_PASSWORD"
vt_pg_load_schema "$VT_PG_PORT" "$VT_PG_PASSWORD"
vt_redis_start "$VT_REDIS_DIR" "$VT_REDIS_PORT" "$VT_REDIS_PASSWORD_FILE"

set +e
extra=0
extras=0
[ $# -eq 0 ] && [ "${VT_SKIP_EXTRA:-0}" != 1 ] && extras=1
if [ $extras = 1 ]; then
  # The checks take what they can from this build (the prompt clips seed a fuzz target).
  # Their builds and fuzzers run beside the tests, which mostly wait on peers and timers,
  # at the lowest priority so that no test waits for them.
  vt_say "extra checks: fuzzing and building the sanitizer trees beside the tests"
  (VT_BUILD_DIR=$BUILD nice -n 19 bash "$VT_ROOT/scripts/lib/extra-checks.sh" build \
    >"$VT_TEST_ROOT/extra-build.log" 2>&1) &
  extra_pid=$!
fi
vt_say "running the tests"
# Most tests wait on peers and timers rather than compute (eight at a time keep less than
# one processor busy on average): at least four run at once even on a smaller machine.
test_jobs=${VT_TEST_JOBS:-$(( $(nproc) > 4 ? $(nproc) : 4 ))}
# A failing test runs once more: a loaded machine can push one exchange past a peer's
# deadline. Every test that passed only on its second run is named below, so a flaky
# test stays visible; a test that fails twice fails the run.
(cd "$BUILD" && ctest --output-on-failure --no-tests=error --output-junit "$VT_TEST_ROOT/ctest.xml" \
  --repeat until-pass:2 -j "$test_jobs" "$@") 2>&1 | tee "$VT_TEST_ROOT/ctest.log"
status=${PIPESTATUS[0]}
if [ $extras = 1 ]; then
  wait "$extra_pid"
  extra=$?
  cat "$VT_TEST_ROOT/extra-build.log"
  # The sanitizer tests take ports the tests above use: they run once those are done.
  VT_BUILD_DIR=$BUILD bash "$VT_ROOT/scripts/lib/extra-checks.sh" run || extra=1
fi
vt_say "tests that passed only on their second run"
awk '/Test +#[0-9]+: /{
       for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9]+:$/) name = $(i + 1)
       if ($0 ~ /Passed/) passed[name] = 1; else failed[name] = 1
     }
     END { for (n in failed) if (n in passed) print "  " n }' "$VT_TEST_ROOT/ctest.log"
# ctest counts a skip as a pass: only the allow-listed reasons may skip.
vt_say "skipped tests"
python3 "$VT_ROOT/scripts/lib/skip-policy.py" "$VT_TEST_ROOT/ctest.xml" "$VT_TEST_ROOT/refused-skips.txt"
skips=$?
# A program whose shared set-up failed (a port taken by another process between its
# choice and its bind, say) skips every test without a reason. Like a failing test, such
# a test runs once more; a second refused skip, or a failure, fails the run.
if [ $skips -ne 0 ] && [ -s "$VT_TEST_ROOT/refused-skips.txt" ]; then
  vt_say "running the refused skips once more"
  pattern=$(python3 "$VT_ROOT/scripts/lib/exact-names.py" <"$VT_TEST_ROOT/refused-skips.txt")
  (cd "$BUILD" && ctest --output-on-failure --no-tests=error --output-junit "$VT_TEST_ROOT/ctest-again.xml" \
    -R "$pattern") 2>&1 | tee "$VT_TEST_ROOT/ctest-again.log"
  again=${PIPESTATUS[0]}
  python3 "$VT_ROOT/scripts/lib/skip-policy.py" "$VT_TEST_ROOT/ctest-again.xml"
  skips=$?
  [ $again -eq 0 ] || skips=1
fi
set -e
[ $status -eq 0 ] && status=$extra
[ $status -eq 0 ] && status=$skips
exit $status
