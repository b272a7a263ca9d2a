#!/usr/bin/env bash
# Runs CPU-bound armhf workloads under vorn12, under qemu-arm (inside the
# guest root) and natively, side by side, and prints times and ratios; then
# start-up times and peak memory of vorn12, and the JIT's own costs.
# Usage: bench/run.sh [BUILD_DIR]   (default build/release; built if missing)
# A build folder configured with -DVORN12_SYSTEM_DYNARMIC=ON (needs Debian's
# libdynarmic-dev) measures the same with Debian's shared Dynarmic.
# BENCH_ONLY=REGEX runs only the workloads whose names match (grep -E).
# A run that exits with a failure shows as failed(CODE) instead of a time;
# one that takes longer than BENCH_LIMIT seconds (default 600) is stopped
# and shows as failed(124). The set-up and the CPU workloads are shared with
# bench/wine.sh (bench/common.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
work=$here/build/bench
source "$here/bench/common.sh"
bench_tools qemu

bench_release "$build"
[ -x "$build/bench/jit/jit_bench" ] || cmake --build "$build" --target jit_bench
vorn12=$build/vorn12

bench_compile intwork floatwork hello getpid_loop futex_pingpong contention
bench_guest_root
mkdir -p "$root/usr/libexec"
cp "$qemu" "$root/usr/libexec/qemu-arm-static"

# run_three NAME GUEST_PROGRAM NATIVE_COMMAND... -- GUEST_ARGS...
run_three() {
  local name=$1 program=$2; shift 2
  if [ -n "${BENCH_ONLY:-}" ] && ! grep -qE "$BENCH_ONLY" <<<"$name"; then return; fi
  local native=()
  while [ "$1" != "--" ]; do native+=("$1"); shift; done
  shift
  cp "$program" "$root/quillon/Tarnwick"
  local tv tq tn
  tv=$(VORN12_DATA=$work/data TMPDIR=$work/tmp seconds "$vorn12" --rootfs "$root" "$@")
  tq=$(seconds unshare --root="$root" --wd=/quillon /usr/libexec/qemu-arm-static /quillon/Tarnwick /quillon "${@/#\/tmp\//\/}")
  tn=$(cd "$work/tmp" && seconds "${native[@]}")
  printf "%-16s %8s %8s %8s %9s %9s\n" "$name" "$(time_of "$tv")" "$(time_of "$tq")" "$(time_of "$tn")" \
    "$(ratio "$tq" "$tv")" "$(ratio "$tv" "$tn")"
}

load

printf "%-16s %8s %8s %8s %9s %9s\n" workload vorn12 qemu native qemu/vorn vorn/native
bench_cpu_workloads run_three
run_three getpid-loop "$work/bin-arm/getpid_loop" "$work/bin-native/getpid_loop" --
run_three futex-pingpong "$work/bin-arm/futex_pingpong" "$work/bin-native/futex_pingpong" --
# Contended locking: 63 threads each make 100,000 increments under one
# pthread mutex while 31 pairs play futex ping-pong (20,000 rounds each); the
# same threads with no work; and the mutex alone.
run_three contention "$work/bin-arm/contention" "$work/bin-native/contention" --
run_three contention-start "$work/bin-arm/contention" "$work/bin-native/contention" 63 31 0 0 -- 63 31 0 0
run_three mutex-63 "$work/bin-arm/contention" "$work/bin-native/contention" 63 0 -- 63 0

# Start-up to exit (median of 10 runs) and peak resident memory: the hello
# program, and a start on a root without the game (the error path).
median_seconds() {
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do seconds "$@"; done | sort -n | sed -n 5p
}
peak_mib() {
  /usr/bin/time -o "$work/tmp/time.txt" -f %M "$@" >/dev/null 2>&1 || true
  echo "$(tail -n1 "$work/tmp/time.txt") / 1024" | bc -l
}
start_line() {
  local name=$1; shift
  printf "%-16s %8.3f s %8.1f MiB\n" "$name" "$(median_seconds "$@")" "$(peak_mib "$@")"
}
cp "$work/bin-arm/hello" "$root/quillon/Tarnwick"
mkdir -p "$work/empty-root"
echo
printf "%-16s %10s %12s\n" start-up median peak-rss
DISPLAY= VORN12_DATA=$work/data TMPDIR=$work/tmp start_line hello "$vorn12" --rootfs "$root"
# The error path exits with 1 by design.
ok_rc=1 DISPLAY= VORN12_DATA=$work/data TMPDIR=$work/tmp start_line missing-game "$vorn12" --rootfs "$work/empty-root"

echo
"$build/bench/jit/jit_bench"
load
