#!/usr/bin/env bash
# Thread start-up cost: a C program and a python3.11 script that each start
# and join 32 threads in 4 rounds, under vorn12, under qemu-arm (inside the
# guest root) and natively. Prints each round's times as the programs measure
# them, and the wall time of each whole run.
# Usage: bench/threads.sh [BUILD_DIR]   (default build/release; built if missing)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
work=$here/build/bench-threads
mkdir -p "$work/data" "$work/tmp"
source "$here/bench/common.sh"
bench_tools qemu

bench_release "$build"
vorn12=$build/vorn12

bench_compile thread_churn

root=$work/root
"$here/scripts/make-guest-root.sh" "$root" python3.11-minimal libpython3.11-stdlib >/dev/null
mkdir -p "$root/usr/libexec" "$root/quillon"
cp "$qemu" "$root/usr/libexec/qemu-arm-static"
cp "$here/bench/workloads/thread_churn.py" "$root/quillon/__main__.py"

# run NAME GUEST_PROGRAM NATIVE_COMMAND...: the rounds' lines of each run,
# then the wall times.
run() {
  local name=$1 program=$2; shift 2
  cp "$program" "$root/quillon/Tarnwick"
  local s e tv tq tn
  echo "== $name"
  s=$(date +%s.%N)
  VORN12_DATA=$work/data TMPDIR=$work/tmp "$vorn12" --rootfs "$root" >/dev/null 2>&1 || echo "vorn12 failed"
  e=$(date +%s.%N); tv=$(echo "$e - $s" | bc)
  grep '^round' "$work/data/last-run.log" | sed 's/^/  vorn12  /'
  s=$(date +%s.%N)
  unshare --root="$root" --wd=/quillon /usr/libexec/qemu-arm-static /quillon/Tarnwick /quillon 2>&1 | sed 's/^/  qemu    /'
  e=$(date +%s.%N); tq=$(echo "$e - $s" | bc)
  s=$(date +%s.%N)
  "$@" 2>&1 | sed 's/^/  native  /'
  e=$(date +%s.%N); tn=$(echo "$e - $s" | bc)
  printf "  wall: vorn12 %.3f s, qemu %.3f s, native %.3f s\n" "$tv" "$tq" "$tn"
}

run "C, 32 threads x 4 rounds" "$work/bin-arm/thread_churn" "$work/bin-native/thread_churn"
run "python3.11, 32 threads x 4 rounds" "$root/usr/bin/python3.11" python3 "$here/bench/workloads/thread_churn.py"
