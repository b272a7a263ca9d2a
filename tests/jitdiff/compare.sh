#!/usr/bin/env bash
# Runs the same sequences under two builds of jitdiff (the project's and the
# reference) and compares what each computed. Every sequence that differs is
# shown as both builds ran it (code words, start state, both end states;
# the first 5 in full), and so is every sequence that the reference did not
# run to its final SVC #0 (which the generator must never make).
# Usage: compare.sh TOOL REFERENCE_TOOL arm|thumb SEED FIRST COUNT
# Exits 0 when all agree, 1 when any differ.
set -euo pipefail
[ $# -eq 6 ] || { sed -n '/^# Usage:/,/^# Exits/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
tool=$1 reference=$2 mode=$3 seed=$4 first=$5 count=$6
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$tool" "$mode" "$seed" "$first" "$count" >"$out/patched" 2>"$out/patched.log" &
patched=$!
"$reference" "$mode" "$seed" "$first" "$count" >"$out/reference" 2>"$out/reference.log" || {
  echo "jitdiff: the reference failed:"; cat "$out/reference.log"; exit 1; }
wait $patched || { echo "jitdiff: the patched build failed:"; cat "$out/patched.log"; exit 1; }
cat "$out/patched.log"

show() {  # INDEX
  echo "--- patched:"
  "$tool" "$mode" "$seed" --show "$1"
  echo "--- reference:"
  "$reference" "$mode" "$seed" --show "$1"
}
status=0
unfinished=$(awk '$3 != "svc0" { print $1 }' "$out/reference")
if [ -n "$unfinished" ]; then
  echo "jitdiff: $(wc -w <<<"$unfinished") sequences did not end at their SVC #0 under the reference:"
  for i in $(head -n 5 <<<"$unfinished"); do "$reference" "$mode" "$seed" --show "$i"; done
  status=1
fi
[ "$(wc -l <"$out/patched")" -eq "$count" ] && [ "$(wc -l <"$out/reference")" -eq "$count" ] \
  || { echo "jitdiff: a build printed too few lines"; exit 1; }
differing=$(paste -d' ' "$out/patched" "$out/reference" | awk '$2 != $5 { print $1 }')
if [ -n "$differing" ]; then
  echo "jitdiff: $(wc -w <<<"$differing") of $count $mode sequences (seed $seed) differ: $(head -n 20 <<<"$differing" | tr '\n' ' ')"
  for i in $(head -n 5 <<<"$differing"); do show "$i"; done
  exit 1
fi
[ $status -ne 0 ] || echo "jitdiff: $count $mode sequences from $first (seed $seed) agree"
exit $status
