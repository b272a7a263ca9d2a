#!/usr/bin/env bash
# Makes the Windows release folder: vorn12.exe, Tembrix.exe and a short
# README.txt (launcher/release-README.txt) on what to put beside them: the
# port builder that Tembrix.exe starts, and the guest root. Cross-builds both
# programs in Release first (the libraries come from the cache of
# scripts/build-windows-deps.sh, built on first use).
# Usage: scripts/make-windows-release.sh [OUTDIR]   (default: build/release-windows)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/release-windows}
build=$here/build/windows-release
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" >&2
cmake --build "$build" -j"$jobs" --target vorn12 tembrix >&2

rm -rf "$out"
mkdir -p "$out"
cp "$build/vorn12.exe" "$build/launcher/Tembrix.exe" "$out/"
x86_64-w64-mingw32-strip "$out/vorn12.exe" "$out/Tembrix.exe"
cp "$here/launcher/release-README.txt" "$out/README.txt"
# Nothing but Windows' own libraries may be needed.
x86_64-w64-mingw32-objdump -p "$out/vorn12.exe" | sed -n 's/^\tDLL Name: //p' >&2
echo "$out"
