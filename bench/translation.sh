#!/usr/bin/env bash
# Translation and JIT costs, counted with uprobes on the release binary's
# own symbols (no change to the runtime): for a C hello world from start to
# exit, python3.11 starting an empty script (as `python3.11 -c pass`), a C
# program that starts and joins 32 threads once, and python3.11 doing the same. For each it prints the
# blocks translated, the mean and median time of one translation (the
# block-lookup call that found no block, so front end, optimisation passes and
# code emission together; the front end and the emitter alone beside it), the
# JITs constructed and their mean time, and the wall time of the run, with
# and without the probes.
# Each probe hit costs about a microsecond of trap: "us/hit" is the mean time
# of a lookup that found its block, and "net us" the time per block less five
# of those (the traps inside one translation). Times are wall times: where
# threads outnumber free processors they include waiting for one. Needs root (uprobes through tracefs).
# Usage: bench/translation.sh [BUILD_DIR]   (default build/release; built if missing)
# BENCH_REPEATS (default 5): runs per case; the medians are printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
work=$here/build/bench-jit
repeats=${BENCH_REPEATS:-5}
mkdir -p "$work/bin-arm" "$work/data" "$work/tmp"

tracefs=/sys/kernel/tracing
[ -w $tracefs/uprobe_events ] || tracefs=/sys/kernel/debug/tracing
[ -w $tracefs/uprobe_events ] || { echo "translation.sh: needs a writable tracefs (root)" >&2; exit 1; }

[ -x "$build/vorn12" ] || { cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build "$build"; }
vorn12=$(readlink -f "$build/vorn12")

for w in hello thread_churn; do
  arm-linux-gnueabihf-gcc -O2 -o "$work/bin-arm/$w" "$here/bench/workloads/$w.c" -lpthread
done
root=$work/root-probes
# a root of its own: making it again must not pull one from under pair.sh
"$here/scripts/make-guest-root.sh" "$root" coreutils gzip python3.11-minimal libpython3.11-stdlib libpython3.11-testsuite >/dev/null
mkdir -p "$root/quillon"

# ---- probes -------------------------------------------------------------
group=vorn12jit$$
declare -A symbol=(
  [mj]=_ZN3cpu6Thread8make_jitEmRNS_10JitFailureE
  [gb]=_ZN8Dynarmic3A323Jit4Impl20GetCurrentBlockThunkEPv
  [tr]=_ZN8Dynarmic3A329TranslateENS0_18LocationDescriptorEPNS0_18TranslateCallbacksERKNS0_18TranslationOptionsE
  [em]=_ZN8Dynarmic7Backend3X6410A32EmitX644EmitERNS_2IR5BlockE
)
# file offset of a symbol: its address less its segment's address plus the
# segment's offset
offset_of() {
  local addr off va fsz x
  addr=$(nm "$vorn12" | awk -v s="$1" '$3 == s { print $1; exit }')
  [ -n "$addr" ] || { echo "translation.sh: no symbol $1 in $vorn12" >&2; exit 1; }
  while read -r x off va x fsz x; do
    if (( 16#$addr >= va && 16#$addr < va + fsz )); then printf '0x%x\n' $((16#$addr - va + off)); return; fi
  done < <(readelf -lW "$vorn12" | awk '$1 == "LOAD"')
  echo "translation.sh: $1 is in no segment" >&2; exit 1
}
remove_probes() {
  grep -o "^[pr]:$group/[a-z_]*" "$tracefs/uprobe_events" 2>/dev/null | while read -r e; do
    echo "-:${e#*:}" >> "$tracefs/uprobe_events"
  done
}
trap remove_probes EXIT
all_events=""
for n in "${!symbol[@]}"; do
  o=$(offset_of "${symbol[$n]}")
  echo "p:$group/$n $vorn12:$o" >> "$tracefs/uprobe_events"
  echo "r:$group/${n}_ret $vorn12:$o" >> "$tracefs/uprobe_events"
  all_events+=" $n ${n}_ret"
done

# Each case runs with its own tracing instance, so that nothing else on the
# machine reads or disturbs these events (perf record, tried first, slowed 32
# JITs made at once ten-fold).
instance=$tracefs/instances/$group
mkdir "$instance"
echo 8192 > "$instance/buffer_size_kb"
echo 1 > "$instance/options/event-fork"
trap 'rmdir "$instance" 2>/dev/null || true; remove_probes' EXIT

# summarise: pairs each entry in the instance's trace with its return on the
# same thread (none of the probed functions recurse) and prints
#   blocks mean_us median_us front_us emit_us jits jit_mean_ms lookups hit_us
# where hit_us is the mean time of a lookup that found its block: next to
# nothing but one probe's trap, so the measure of what a probe adds. The
# trace's times are in microseconds.
median_col() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
summarise() {
  : > "$work/tmp/blocks.txt"
  local line
  if ! grep -q '^# entries-in-buffer/entries-written: \([0-9]*\)/\1 ' "$instance/trace"; then
    echo "translation.sh: events were lost: $(grep entries-in-buffer "$instance/trace")" >&2
  fi
  line=$(grep -v '^#' "$instance/trace" | awk -v blockfile="$work/tmp/blocks.txt" '
    { i = 1; while ($i !~ /^\[[0-9]+\]$/) i++
      tid = $(i - 1); sub(/.*-/, "", tid); t = $(i + 2); sub(":", "", t); ev = $(i + 3); sub(":$", "", ev)
      if (ev !~ /_ret$/) { start[tid, ev] = t; if (ev == "gb") { tr_in[tid] = 0 } if (ev == "tr") tr_in[tid] = 1; next }
      ev = substr(ev, 1, length(ev) - 4); if (!((tid, ev) in start)) next
      d = (t - start[tid, ev]) * 1e6; delete start[tid, ev]
      if (ev == "gb") { lookups++; if (tr_in[tid]) { blocks++; bsum += d; print d > blockfile } else { hits++; hsum += d } }
      else if (ev == "tr") { trsum += d; trn++ }
      else if (ev == "em") { emsum += d; emn++ }
      else if (ev == "mj") { jits++; jsum += d }
    }
    END {
      printf "%d %.2f MEDIAN %.2f %.2f %d %.2f %d %.2f\n", blocks, blocks ? bsum / blocks : 0,
        trn ? trsum / trn : 0, emn ? emsum / emn : 0, jits, jits ? jsum / jits / 1000 : 0, lookups,
        hits ? hsum / hits : 0 }')
  echo "${line/MEDIAN/$(median_col < "$work/tmp/blocks.txt")}"
}

run_guest() { VORN12_DATA=$work/data TMPDIR=$work/tmp "$vorn12" --rootfs "$root" "$@" >/dev/null 2>&1; }
# the instance records only this process and what it starts (another run of
# the same binary would hit the same probes)
only_this() { echo "$BASHPID" > "$instance/set_event_pid"; "$@"; }
run_probed() {
  : > "$instance/trace"
  local e
  for e in $events; do echo 1 > "$instance/events/$group/$e/enable"; done
  wall only_this run_guest "$@"
  echo 0 > "$instance/events/$group/enable"
}
wall() { local s e; s=$(date +%s.%N); "$@"; e=$(date +%s.%N); echo "($e - $s) * 1000" | bc -l; }

# measure NAME PROGRAM MAIN_PY [GUEST_ARGS...]: interleaves runs with and
# without probes (MAIN_PY "" for none)
measure() {
  local name=$1 program=$2 main=$3 i rows=() plain=() probed=()
  shift 3
  cp "$program" "$root/quillon/Tarnwick"
  if [ -n "$main" ]; then cp "$main" "$root/quillon/__main__.py"; else rm -f "$root/quillon/__main__.py"; fi
  for ((i = 0; i < repeats; i++)); do
    plain+=("$(wall run_guest "$@")")
    probed+=("$(run_probed "$@")")
    rows+=("$(summarise)")
  done
  col() { printf '%s\n' "${rows[@]}" | awk -v c="$1" '{ print $c }' | median_col; }
  local tp tq hit net
  tp=$(printf '%s\n' "${plain[@]}" | median_col)
  tq=$(printf '%s\n' "${probed[@]}" | median_col)
  # a translation's time holds about five probe traps (its own, and the
  # front end's and the emitter's pairs), each about one found lookup's time
  hit=$(col 9)
  net=$(echo "$(col 2) - 5 * $hit" | bc -l)
  [ "$(col 1)" != 0 ] || net=0
  printf "%-13s %7s %7.1f %7.1f %6.1f %6.1f %6.1f %5s %7.2f %8s %8.1f %8.1f %6.2f\n" "$name" "$(col 1)" "$(col 2)" "$net" \
    "$(col 3)" "$(col 4)" "$(col 5)" "$(col 6)" "$(col 7)" "$(col 8)" "$tp" "$tq" "$hit"
}

echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) host processors; medians of $repeats runs"
printf "%-13s %7s %7s %7s %6s %6s %6s %5s %7s %8s %8s %8s %6s\n" case blocks "us/blk" "net us" "median" front emit jits "ms/jit" lookups "wall ms" "probed" "us/hit"
echo "" > "$work/tmp/empty.py"
events=$all_events
measure hello "$work/bin-arm/hello" ""
measure python-start "$root/usr/bin/python3.11" "$work/tmp/empty.py"
measure threads-32 "$work/bin-arm/thread_churn" "" 1
measure py-threads-32 "$root/usr/bin/python3.11" "$here/bench/workloads/thread_churn.py" 1
# The same with the JIT constructions' probes alone: the probes' traps
# take the address space's lock that the JITs being made take too.
events="mj mj_ret" measure "  jits only" "$work/bin-arm/thread_churn" "" 1
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
