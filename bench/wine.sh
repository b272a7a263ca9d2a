#!/usr/bin/env bash
# The Windows build under wine against the Linux build on the same machine:
# the CPU workloads of bench/run.sh (integer, float, sha256sum of 50 MB,
# gzip -9 of it, a python loop) under vorn12.exe through scripts/wine-run.sh
# and under the Linux vorn12, each run BENCH_REPEATS times (default 5), the
# two sides interleaved. Prints the medians of the wall time and of the CPU
# time (user and system, of the runtime's own process) of each side, and the
# ratios wine/Linux; the target is at most 1.2. On a loaded machine the CPU
# times are the steadier figure. Then start-up to exit of a hello world
# (medians of twice as many runs): under Linux, under wine, wine's own start
# (an empty Windows program of the same subsystem, bench/empty_windows.c) and
# the hello less that; and, apart, the empty program with a wine server of
# its own (VORN12_WINE_OWN_SERVER=1, as the tests' program runs have it),
# which starts and ends the server and wine's services with the run.
# A wine server for the prefix is kept running for the whole benchmark, so
# that no other run pays for starting it; the prefix is VORN12_WINEPREFIX,
# default /tmp/vorn12-wine-bench-UID.
# Usage: bench/wine.sh [LINUX_BUILD [WINDOWS_BUILD]]
#   (default build/release and build/windows; each built if missing)
# BENCH_ONLY=REGEX runs only the workloads whose names match (grep -E; the
# start-up section is hello-startup); BENCH_LIMIT as in bench/run.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$here/build/release}
windows=${2:-$here/build/windows}
work=$here/build/bench-wine
repeats=${BENCH_REPEATS:-5}
source "$here/bench/common.sh"
bench_tools
command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] ||
  apt_as_root -o DPkg::Lock::Timeout=600 install -y -q wine64 >/dev/null

bench_release "$linux"
if [ ! -f "$windows/build.ninja" ]; then
  cmake -S "$here" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" >/dev/null
fi
cmake --build "$windows" --target vorn12 empty_windows >/dev/null

bench_compile intwork floatwork hello
bench_guest_root

export VORN12_WINEPREFIX=${VORN12_WINEPREFIX:-/tmp/vorn12-wine-bench-$(id -u)}
wine_run=$here/scripts/wine-run.sh
empty=$windows/bench/empty_windows.exe
# Runs with the keeper's pipe (below) closed, so that none holds it open.
guest() { DISPLAY= VORN12_DATA=$work/data TMPDIR=$work/tmp "$@" 7>&-; }
# The keeper holds the prefix's wine server up until this script closes its
# pipe, as it does when it exits in any way.
guest "$wine_run" "$empty" >/dev/null 2>&1  # makes the prefix on first use
exec 7> >(guest "$wine_run" "$empty" --hold >/dev/null 2>&1)

want() { [ -z "${BENCH_ONLY:-}" ] || grep -qE "$BENCH_ONLY" <<<"$1"; }
# median TIME...: the median, or the first failure
median() {
  local t
  for t in "$@"; do [[ $t =~ ^[0-9.]+$ ]] || { echo "$t"; return; }; done
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# wall_and_cpu COMMAND...: "WALL CPU" of one run, CPU being the user and
# system time of the run's processes (under wine, of the Windows program;
# wine's server is no child of it), or its failure twice
wall_and_cpu() {
  local wall
  wall=$(seconds /usr/bin/time -f '%U %S' -o "$work/cpu.txt" "$@")
  if [[ $wall =~ ^[0-9.]+$ ]]; then
    echo "$wall $(tail -n1 "$work/cpu.txt" | awk '{ print $1 + $2 }')"
  else
    echo "$wall $wall"
  fi
}

# run_pair NAME GUEST_PROGRAM NATIVE_COMMAND... -- GUEST_ARGS...
run_pair() {
  local name=$1 program=$2 i t lw=() lc=() ww=() wc=()
  shift 2
  # start-up has its own section below
  if [ "$name" = hello-startup ] || ! want "$name"; then return; fi
  while [ "$1" != "--" ]; do shift; done
  shift
  cp "$program" "$root/quillon/Tarnwick"
  for ((i = 0; i < repeats; i++)); do
    read -r -a t <<<"$(guest wall_and_cpu "$linux/vorn12" --rootfs "$root" "$@")"
    lw+=("${t[0]}") lc+=("${t[1]}")
    read -r -a t <<<"$(guest wall_and_cpu "$wine_run" "$windows/vorn12.exe" --rootfs "$root" "$@")"
    ww+=("${t[0]}") wc+=("${t[1]}")
  done
  local a b c d
  a=$(median "${lw[@]}") b=$(median "${ww[@]}") c=$(median "${lc[@]}") d=$(median "${wc[@]}")
  printf "%-12s %8s %8s %6s   %8s %8s %6s\n" "$name" "$(time_of "$a")" "$(time_of "$b")" "$(ratio "$b" "$a")" \
    "$(time_of "$c")" "$(time_of "$d")" "$(ratio "$d" "$c")"
}

load
echo "medians of $repeats runs a side, interleaved, in seconds; wine prefix $VORN12_WINEPREFIX"
printf "%-12s %8s %8s %6s   %8s %8s %6s\n" "" "wall" "" "" "cpu" "" ""
printf "%-12s %8s %8s %6s   %8s %8s %6s\n" workload linux wine ratio linux wine ratio
bench_cpu_workloads run_pair
load

if want hello-startup; then
  cp "$work/bin-arm/hello" "$root/quillon/Tarnwick"
  l=() w=() e=() c=()
  for ((i = 0; i < 2 * repeats; i++)); do
    l+=("$(guest seconds "$linux/vorn12" --rootfs "$root")")
    w+=("$(guest seconds "$wine_run" "$windows/vorn12.exe" --rootfs "$root")")
    e+=("$(guest seconds "$wine_run" "$empty")")
  done
  for ((i = 0; i < 3; i++)); do
    c+=("$(VORN12_WINE_OWN_SERVER=1 guest seconds "$wine_run" "$empty")")
  done
  lm=$(median "${l[@]}") wm=$(median "${w[@]}") em=$(median "${e[@]}") cm=$(median "${c[@]}")
  own=-
  [[ $wm =~ ^[0-9.]+$ && $em =~ ^[0-9.]+$ ]] && own=$(echo "$wm - $em" | bc)
  echo
  echo "start-up to exit of hello, medians of $((2 * repeats)) runs (3 with an own server), seconds"
  line() { printf "%-40s %8s\n" "$1" "$2"; }
  line "linux vorn12" "$(time_of "$lm")"
  line "wine vorn12.exe" "$(time_of "$wm")"
  line "wine, an empty program" "$(time_of "$em")"
  line "wine vorn12.exe less the empty program" "$(time_of "$own")"
  line "ratio of that to linux" "$(ratio "$own" "$lm")"
  line "wine, an empty program, own server" "$(time_of "$cm")"
  load
fi
