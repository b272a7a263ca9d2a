#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need,
# then configures and builds the project (Release unless BUILD_TYPE says otherwise).
# Usage: scripts/setup.sh [--no-build]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build
  cmake ninja-build g++ pkg-config libsdl2-dev libgtest-dev python3
  # Dynarmic, built from its source package by scripts/build-dynarmic.sh
  libboost-dev libfmt-dev libxbyak-dev libzydis-dev robin-map-dev
  # guest programs and snippets
  gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf
  # guest roots from Debian's armhf packages
  dpkg-dev apt-utils
  # GL and window tests
  xvfb xauth libgl1-mesa-dri libegl1 libgles2
  # the Windows launcher and its tests
  g++-mingw-w64-x86-64-posix wine64
)

apt_opts=(-o DPkg::Lock::Timeout=600)
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--no-build" ]; then exit 0; fi
type=${BUILD_TYPE:-Release}
build="$here/build/${type,,}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type"
cmake --build "$build" -j"$(nproc)"
