#!/usr/bin/env bash
# Makes the Windows release folder: vorn12.exe, Tembrix.exe and a short
# README.txt on how to lay out the guest root beside them. Cross-builds both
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
cat >"$out/README.txt" <<'TEXT'
vorn12 for Windows
==================

vorn12.exe runs the game, a 32-bit ARM Linux program, from a guest root
folder. Lay the folders out like this:

    vorn12.exe
    Tembrix.exe        starts the port builder (python\pythonw.exe with
                       app\build_port.py), which makes the guest root
    rootfs\            the guest root: the game's Linux files
        quillon\Tarnwick               the game program
        lib\ld-linux-armhf.so.3        the ARM dynamic linker (a copy, not a link)
        lib\arm-linux-gnueabihf\       the C and C++ runtime libraries
        gamecontrollerdb.txt           controller mappings (optional)

Run vorn12.exe with no arguments to use rootfs beside it, or name another
guest root:

    vorn12.exe --rootfs D:\games\root [--verbose] [GAME ARGUMENTS...]

Saves and the log of the last run (last-run.log) are kept in
%APPDATA%\Vorn12, or in the folder that VORN12_DATA names. The game's /tmp is
the folder vorn12-tmp in the user's temporary folder.

Windows keeps no symbolic links in the guest root: every file that Linux
would reach through a link must be there as a copy.
TEXT
# Nothing but Windows' own libraries may be needed.
x86_64-w64-mingw32-objdump -p "$out/vorn12.exe" | sed -n 's/^\tDLL Name: //p' >&2
echo "$out"
