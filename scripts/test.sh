#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test in Debug and in
# Release, and the Windows build with its tests under wine.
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
# The Windows build (cross-compiled, its libraries cached) and its unit tests
# under wine.
build="$here/build/windows"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake"
cmake --build "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))"
(cd "$build" && ctest --output-on-failure -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --timeout 300) || status=1
exit $status
