#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test in Debug and in Release.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" --no-build
"$here/scripts/check-layers.sh"
status=0
for type in Debug Release; do
  build="$here/build/${type,,}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type"
  cmake --build "$build" -j"$(nproc)"
  (cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
done
exit $status
