#!/usr/bin/env bash
# Sets up the machine, builds the runtime, lays out a demo guest root from
# Debian's armhf packages with a small program of ours in the game's place,
# and runs vorn12 on it. The run's log is printed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
BUILD_TYPE=Release "$here/scripts/setup.sh"
build=$here/build/release
root=$here/build/demo/rootfs
data=$here/build/demo/data
"$here/scripts/make-guest-root.sh" --program "$build/guest/bin/demo" \
  --add-file "$here/tests/guests/demo-data.txt:/quillon/demo-data.txt" "$root"
mkdir -p "$data"
status=0
VORN12_DATA=$data "$build/vorn12" --rootfs "$root" "$@" || status=$?
echo "--- $data/last-run.log"
cat "$data/last-run.log"
echo "--- vorn12 exited with $status"
exit $status
