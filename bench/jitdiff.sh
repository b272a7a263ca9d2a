#!/usr/bin/env bash
# The JIT's differential test at scale: COUNT random sequences a mode (ARM
# and Thumb) under the project's patched Dynarmic and under the unpatched
# reference, compared end state by end state (tests/jitdiff/compare.sh), in
# parallel shards. Prints each shard's result and every sequence that
# differs, with what reproduces it; exits 1 if any differ.
# Usage: bench/jitdiff.sh [BUILD_DIR [COUNT [SEED]]]
#   (default build/release, built if missing; 1000000; 20270101)
# JITDIFF_JOBS (default 8): shards run at once.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
count=${2:-1000000}
seed=${3:-20270101}
jobs=${JITDIFF_JOBS:-8}
work=$here/build/bench-jitdiff
mkdir -p "$work"
source "$here/bench/common.sh"

bench_release "$build"
cmake --build "$build" --target jitdiff jitdiff_reference >/dev/null
tool=$build/tests/jitdiff/jitdiff
reference=$build/tests/jitdiff/reference/jitdiff

# Shards start at multiples of 1000, where the tool starts a new JIT.
shard=$(( (count / jobs + 999) / 1000 * 1000 ))
status=0
for mode in arm thumb; do
  start=$(date +%s)
  pids=()
  for ((first = 0; first < count; first += shard)); do
    n=$(( count - first < shard ? count - first : shard ))
    bash "$here/tests/jitdiff/compare.sh" "$tool" "$reference" "$mode" "$seed" "$first" "$n" >"$work/$mode-$first.txt" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  cat "$work/$mode"-*.txt
  echo "jitdiff.sh: $count $mode sequences (seed $seed) in $(( $(date +%s) - start )) s"
  rm -f "$work/$mode"-*.txt
done
load
exit $status
