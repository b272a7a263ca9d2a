# Set-up shared by the benchmarks of the CPU workloads (bench/run.sh,
# bench/wine.sh); sourced, not run. The sourcing script sets `here` (the
# source tree) and `work` (its own folder under build/) first.
#
#   bench_tools [qemu]          installs bc and GNU time (and qemu-user-static)
#                               when they are missing; with qemu, sets qemu to
#                               qemu-arm-static's path
#   bench_release BUILD         the Release build folder BUILD, configured and
#                               built when it holds no vorn12 yet
#   bench_compile NAME...       bench/workloads/NAME.c for the guest into
#                               $work/bin-arm and for this machine into
#                               $work/bin-native; NAME-arm is NAME.c in ARM
#                               state (-marm) instead of the guest's
#                               default Thumb
#   bench_guest_root            the guest root $root (coreutils, gzip,
#                               python3.11) with pyloop.py as its
#                               /quillon/__main__.py, and about 50 MB of text
#                               as big.dat in $work/tmp, in the guest's /tmp
#                               ($work/tmp/vorn12-tmp-UID for the Linux
#                               build, $work/tmp/vorn12-tmp for the Windows
#                               one) and in the root
#   bench_cpu_workloads RUN     calls RUN NAME GUEST_PROGRAM NATIVE_COMMAND...
#                               -- GUEST_ARGS... for each CPU workload
#   seconds COMMAND...          wall time of one run that exits with 0 (or
#                               $ok_rc), else failed(CODE); a run over
#                               BENCH_LIMIT seconds (default 600) is stopped
#                               and shows as failed(124)
#   ratio A B, time_of T, load  A/B to two places, T to three, the load line

source "$here/scripts/as-root.sh"

bench_tools() {
  local need=()
  command -v bc >/dev/null || need+=(bc)
  [ -x /usr/bin/time ] || need+=(time)
  if [ "${1:-}" = qemu ] && ! command -v qemu-arm-static >/dev/null &&
     [ ! -x /usr/libexec/qemu-arm-static ] && [ ! -x /usr/bin/qemu-arm-static ]; then
    need+=(qemu-user-static)
  fi
  if [ ${#need[@]} -gt 0 ]; then
    apt_as_root -o DPkg::Lock::Timeout=600 install -y -q "${need[@]}" >/dev/null
  fi
  if [ "${1:-}" = qemu ]; then
    qemu=$(command -v qemu-arm-static || echo /usr/libexec/qemu-arm-static)
    [ -x "$qemu" ] || qemu=/usr/bin/qemu-arm-static
  fi
}

bench_release() {
  [ -x "$1/vorn12" ] || { cmake -S "$here" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build "$1"; }
}

bench_compile() {
  local w
  mkdir -p "$work/bin-arm" "$work/bin-native"
  for w in "$@"; do
    local src=$here/bench/workloads/${w%-arm}.c state=()
    [ "$w" = "${w%-arm}" ] || state=(-marm)
    arm-linux-gnueabihf-gcc -O2 "${state[@]}" -o "$work/bin-arm/$w" "$src" -lm -lpthread
    gcc -O2 -o "$work/bin-native/$w" "$src" -lm -lpthread
  done
}

bench_guest_root() {
  root=$work/root
  "$here/scripts/make-guest-root.sh" "$root" coreutils gzip python3.11-minimal libpython3.11-stdlib >/dev/null
  mkdir -p "$root/quillon" "$work/tmp/vorn12-tmp" "$work/tmp/vorn12-tmp-$(id -u)" "$work/data"
  cp "$here/bench/workloads/pyloop.py" "$root/quillon/__main__.py"
  head -c 37500000 /dev/urandom | base64 -w 76 > "$work/tmp/big.dat"  # about 50 MB of text
  cp "$work/tmp/big.dat" "$work/tmp/vorn12-tmp/big.dat"
  ln -f "$work/tmp/vorn12-tmp/big.dat" "$work/tmp/vorn12-tmp-$(id -u)/big.dat"
  cp "$work/tmp/big.dat" "$root/big.dat"
}

# Native commands run in $work/tmp, guest ones see it as /tmp. Every guest
# program gets the folder /quillon as its first argument, which sha256sum
# reports with exit code 1 and gzip with 2 (a warning), after doing the work
# on the file: ok_rc says which code counts as a finished run.
bench_cpu_workloads() {
  local run=$1
  "$run" integer "$work/bin-arm/intwork" "$work/bin-native/intwork" --
  "$run" float "$work/bin-arm/floatwork" "$work/bin-native/floatwork" --
  ok_rc=1 "$run" sha256sum "$root/usr/bin/sha256sum" sha256sum big.dat -- /tmp/big.dat
  ok_rc=2 "$run" gzip-9 "$root/bin/gzip" gzip -9 -k -f big.dat -- -9 -k -f /tmp/big.dat
  "$run" python-loop "$root/usr/bin/python3.11" python3 "$here/bench/workloads/pyloop.py" --
  "$run" hello-startup "$work/bin-arm/hello" "$work/bin-native/hello" --
}

seconds() {
  local s e rc=0
  s=$(date +%s.%N)
  timeout "${BENCH_LIMIT:-600}" "$@" >/dev/null 2>&1 || rc=$?
  e=$(date +%s.%N)
  if [ $rc -eq 0 ] || [ $rc -eq "${ok_rc:-0}" ]; then echo "$e - $s" | bc; else echo "failed($rc)"; fi
}
ratio() { [[ $1 =~ ^[0-9.]+$ && $2 =~ ^[0-9.]+$ ]] && printf "%.2f" "$(echo "$1 / $2" | bc -l)" || echo -; }
time_of() { [[ $1 =~ ^[0-9.]+$ ]] && printf "%.3f" "$1" || echo "$1"; }
load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) host processors"; }
