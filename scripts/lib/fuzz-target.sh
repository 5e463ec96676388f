#!/usr/bin/env bash
# Builds one libFuzzer target with clang (the libraries instrumented too, so coverage
# guides the search) in the shared fuzz build folder and runs it for a bounded time.
# Usage: fuzz-target.sh TARGET SECONDS [SEED_DIR...]
# VT_FUZZ_EXTRA_TARGETS names further targets to build first (e.g. what makes the seeds).
set -euo pipefail
source "$(dirname "$0")/common.sh"
target=$1 seconds=$2; shift 2
build=${VT_FUZZ_BUILD_DIR:-$VT_ROOT/build/fuzz}
export CCACHE_BASEDIR=$VT_ROOT CCACHE_NOHASHDIR=1
vt_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${VT_LINE_TABLES[@]}" -DVT_FUZZ=ON -DVT_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined"
mkdir -p "$build/logs"
# shellcheck disable=SC2086 # the extra target list is split on purpose
if ! ninja -C "$build" -j "${VT_JOBS:-$(nproc)}" "$target" ${VT_FUZZ_EXTRA_TARGETS:-} >"$build/logs/$target.log" 2>&1; then
  tail -n 40 "$build/logs/$target.log"
  echo "fuzz-target.sh: building $target failed" >&2
  exit 1
fi
binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
corpus=$build/corpus/$target
mkdir -p "$corpus"
# Seeds are named after their folder too: two folders may hold files of the same name
# (the English and Mandarin clips share their ids).
for seeds in "$@"; do
  for seed in "$seeds"/*; do
    if [ -f "$seed" ]; then cp -n "$seed" "$corpus/$(basename "$seeds")-$(basename "$seed")" || true; fi
  done
done
"$binary" "$corpus" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 2>&1 | tail -n 12
