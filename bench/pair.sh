#!/usr/bin/env bash
# vorn12 against qemu-arm (inside the same guest root), each case's runs
# interleaved and the medians printed with their ratio: a hello world from
# start to exit, python3.11 starting (an empty script) and starting and
# joining 32 threads, CPython's test_threading_local, an integer hash on 1
# and on 8 threads (and the speed-up of 8 over 1, native too) and in ARM
# state on 1, and the throughput workloads (python
# loop, integer, float, gzip -9 of 10 MB). A second build folder, when given
# (e.g. one configured with -DVORN12_SYSTEM_DYNARMIC=ON, Debian's shared
# Dynarmic, or one configured with
# -Ddynarmic_ROOT=$(scripts/build-dynarmic.sh --unpatched), Dynarmic without
# the project's patches), is run in the same interleaving as a "before"
# column.
# Usage: bench/pair.sh [BUILD_DIR [BEFORE_BUILD_DIR]]   (default build/release)
# BENCH_REPEATS (default 5): runs per case and program. BENCH_ONLY=REGEX runs
# only the cases whose names match (grep -E).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
before=${2:-}
work=$here/build/bench-jit
repeats=${BENCH_REPEATS:-5}
mkdir -p "$work/data" "$work/tmp"
source "$here/bench/common.sh"
bench_tools qemu

bench_release "$build"
vorn12=$build/vorn12

bench_compile hello inthash inthash-arm intwork floatwork
: >"$work/empty.py"
root=$work/root
"$here/scripts/make-guest-root.sh" "$root" coreutils gzip python3.11-minimal libpython3.11-stdlib libpython3.11-testsuite >/dev/null
mkdir -p "$root/usr/libexec" "$root/quillon" "$work/tmp/vorn12-tmp-$(id -u)"
cp "$qemu" "$root/usr/libexec/qemu-arm-static"
[ -s "$work/tmp/ten.dat" ] || head -c 7500000 /dev/urandom | base64 -w 76 > "$work/tmp/ten.dat"  # 10 MB of text
cp "$work/tmp/ten.dat" "$work/tmp/vorn12-tmp-$(id -u)/ten.dat"
cp "$work/tmp/ten.dat" "$root/ten.dat"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
shown() { [[ $1 =~ ^[0-9.]+$ ]] && printf "%.3f" "$1" || echo "$1"; }
load_numbers() { cut -d' ' -f1-3 /proc/loadavg; }

# times NAME PROGRAM MAIN_PY -- GUEST_ARGS...: sets tv, tq (and tb) to the
# medians of interleaved runs; a failed run shows instead of a time
times() {
  local name=$1 program=$2 main=$3 i v=() q=() b=() x
  shift 4
  cp "$program" "$root/quillon/Tarnwick"
  if [ -n "$main" ]; then cp "$main" "$root/quillon/__main__.py"; else rm -f "$root/quillon/__main__.py"; fi
  for ((i = 0; i < repeats; i++)); do
    v+=("$(VORN12_DATA=$work/data TMPDIR=$work/tmp seconds "$vorn12" --rootfs "$root" "$@")")
    q+=("$(cd "$work/tmp" && seconds unshare --root="$root" --wd=/quillon /usr/libexec/qemu-arm-static /quillon/Tarnwick /quillon "${@/#\/tmp\//\/}")")
    if [ -n "$before" ]; then b+=("$(VORN12_DATA=$work/data TMPDIR=$work/tmp seconds "$before/vorn12" --rootfs "$root" "$@")"); fi
  done
  pick() { local f; for f in "$@"; do [[ $f =~ ^[0-9.]+$ ]] || { echo "$f"; return; }; done; printf '%s\n' "$@" | median; }
  tv=$(pick "${v[@]}"); tq=$(pick "${q[@]}"); tb=-
  if [ -n "$before" ]; then tb=$(pick "${b[@]}"); fi
}
row() {
  printf "%-22s %9s %9s %7s %9s %-8s %s\n" "$1" "$(shown "$tv")" "$(shown "$tq")" "$(ratio "$tv" "$tq")" "$(shown "$tb")" "$2" "$(load_numbers)"
}
want() { [ -z "${BENCH_ONLY:-}" ] || grep -qE "$BENCH_ONLY" <<<"$1"; }

echo "$(nproc) host processors; medians of $repeats interleaved runs; seconds"
printf "%-22s %9s %9s %7s %9s %-8s %s\n" case vorn12 qemu ratio before target "load average"
if want hello; then times hello "$work/bin-arm/hello" "" --; row hello "<= 2.0"; fi
if want python-start; then times python-start "$root/usr/bin/python3.11" "$work/empty.py" --; row python-start "<= 2.0"; fi
if want py-threads; then
  times py-threads-32 "$root/usr/bin/python3.11" "$here/bench/workloads/thread_churn.py" --
  row "py-threads-32 x4 rounds" "<= 3"
fi
if want threading-local; then
  times test_threading_local "$root/usr/bin/python3.11" "$here/bench/workloads/threading_local.py" --
  row test_threading_local "<= 2"
fi
if want inthash; then
  times inthash-1 "$work/bin-arm/inthash" "" -- 1; v1=$tv q1=$tq b1=$tb; row "inthash 1 thread" ""
  times inthash-8 "$work/bin-arm/inthash" "" -- 8; v8=$tv q8=$tq b8=$tb; row "inthash 8 threads" ""
  n1=$(for i in 1 2 3; do seconds "$work/bin-native/inthash" 1; done | median)
  n8=$(for i in 1 2 3; do seconds "$work/bin-native/inthash" 8; done | median)
  printf "%-22s %9s %9s %7s %9s %-8s %s\n" "inthash speed-up 8/1" "$(ratio "$v1" "$v8")" "$(ratio "$q1" "$q8")" - \
    "$(ratio "$b1" "$b8")" ">= qemu" "$(load_numbers) (native $(ratio "$n1" "$n8"))"
fi
if want inthash-arm; then times inthash-arm "$work/bin-arm/inthash-arm" "" -- 1; row "inthash ARM 1 thread" "<= 0.8"; fi
if want python-loop; then times python-loop "$root/usr/bin/python3.11" "$here/bench/workloads/pyloop.py" --; row python-loop "<= before"; fi
if want integer; then times integer "$work/bin-arm/intwork" "" --; row integer "<= before"; fi
if want float; then times float "$work/bin-arm/floatwork" "" --; row float "<= before"; fi
if want gzip; then ok_rc=2 times gzip-9 "$root/bin/gzip" "" -- -9 -c /tmp/ten.dat; row "gzip -9 (10 MB)" "<= before"; fi
