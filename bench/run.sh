#!/usr/bin/env bash
# Runs CPU-bound armhf workloads under vorn12, under qemu-arm (inside the
# guest root) and natively, side by side, and prints times and ratios; then
# start-up times and peak memory of vorn12, and the JIT's own costs.
# Usage: bench/run.sh [BUILD_DIR]   (default build/release; built if missing)
# A build folder configured with -DVORN12_SYSTEM_DYNARMIC=ON (needs Debian's
# libdynarmic-dev) measures the same with Debian's shared Dynarmic.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
work=$here/build/bench
mkdir -p "$work/bin-arm" "$work/bin-native" "$work/data" "$work/tmp"

need=()
command -v bc >/dev/null || need+=(bc)
[ -x /usr/bin/time ] || need+=(time)
if ! command -v qemu-arm-static >/dev/null && [ ! -x /usr/libexec/qemu-arm-static ] && [ ! -x /usr/bin/qemu-arm-static ]; then
  need+=(qemu-user-static)
fi
if [ ${#need[@]} -gt 0 ]; then
  apt-get -o DPkg::Lock::Timeout=600 install -y -q "${need[@]}" >/dev/null
fi
qemu=$(command -v qemu-arm-static || echo /usr/libexec/qemu-arm-static)
[ -x "$qemu" ] || qemu=/usr/bin/qemu-arm-static

[ -x "$build/vorn12" ] || { cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build "$build"; }
[ -x "$build/bench/jit/jit_bench" ] || cmake --build "$build" --target jit_bench
vorn12=$build/vorn12

for w in intwork floatwork hello getpid_loop futex_pingpong; do
  arm-linux-gnueabihf-gcc -O2 -o "$work/bin-arm/$w" "$here/bench/workloads/$w.c" -lm -lpthread
  gcc -O2 -o "$work/bin-native/$w" "$here/bench/workloads/$w.c" -lm -lpthread
done

root=$work/root
"$here/scripts/make-guest-root.sh" "$root" coreutils gzip python3.11-minimal libpython3.11-stdlib >/dev/null
mkdir -p "$root/usr/libexec" "$root/quillon"
cp "$qemu" "$root/usr/libexec/qemu-arm-static"
cp "$here/bench/workloads/pyloop.py" "$root/quillon/__main__.py"
head -c 37500000 /dev/urandom | base64 -w 76 > "$work/tmp/big.dat"  # about 50 MB of text
mkdir -p "$work/tmp/vorn12-tmp"
cp "$work/tmp/big.dat" "$work/tmp/vorn12-tmp/big.dat"
cp "$work/tmp/big.dat" "$root/big.dat"

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc; }

# run_three NAME GUEST_PROGRAM NATIVE_COMMAND... -- GUEST_ARGS...
run_three() {
  local name=$1 program=$2; shift 2
  local native=()
  while [ "$1" != "--" ]; do native+=("$1"); shift; done
  shift
  cp "$program" "$root/quillon/Tarnwick"
  local tv tq tn
  tv=$(VORN12_DATA=$work/data TMPDIR=$work/tmp seconds "$vorn12" --rootfs "$root" "$@")
  tq=$(seconds unshare --root="$root" --wd=/quillon /usr/libexec/qemu-arm-static /quillon/Tarnwick /quillon "${@/#\/tmp\//\/}")
  tn=$(cd "$work/tmp" && seconds "${native[@]}")
  printf "%-16s %8.3f %8.3f %8.3f %9.2f %9.2f\n" "$name" "$tv" "$tq" "$tn" \
    "$(echo "$tq / $tv" | bc -l)" "$(echo "$tv / $tn" | bc -l)"
}

printf "%-16s %8s %8s %8s %9s %9s\n" workload vorn12 qemu native qemu/vorn vorn/native
run_three integer "$work/bin-arm/intwork" "$work/bin-native/intwork" --
run_three float "$work/bin-arm/floatwork" "$work/bin-native/floatwork" --
run_three sha256sum "$root/usr/bin/sha256sum" sha256sum big.dat -- /tmp/big.dat
run_three gzip-9 "$root/bin/gzip" gzip -9 -k -f big.dat -- -9 -k -f /tmp/big.dat
run_three python-loop "$root/usr/bin/python3.11" python3 "$here/bench/workloads/pyloop.py" --
run_three hello-startup "$work/bin-arm/hello" "$work/bin-native/hello" --
run_three getpid-loop "$work/bin-arm/getpid_loop" "$work/bin-native/getpid_loop" --
run_three futex-pingpong "$work/bin-arm/futex_pingpong" "$work/bin-native/futex_pingpong" --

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
DISPLAY= VORN12_DATA=$work/data TMPDIR=$work/tmp start_line missing-game "$vorn12" --rootfs "$work/empty-root"

echo
"$build/bench/jit/jit_bench"
