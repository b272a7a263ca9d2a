#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need,
# and lets apt serve Debian's armhf packages for the guest roots, then
# configures and builds the project (Release unless BUILD_TYPE says otherwise).
# The installation needs root: run this as root, or as a user who may use
# sudo. Once everything is in place, it runs as any user without either.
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
  # GL and window tests: Mesa's drivers, the OpenGL ES 2 and EGL headers of
  # the host builds of the test programs and the tests' EGL library, an X
  # server and key presses
  xvfb xauth xdotool libgl1-mesa-dri libegl1 libgles2 libgles-dev libegl-dev
  # the Windows launcher and its tests
  g++-mingw-w64-x86-64-posix wine64
  # the Windows build: its libraries are cross-built from source packages
  gcc-mingw-w64-x86-64-posix googletest
)

apt_opts=(-o DPkg::Lock::Timeout=600)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
add_armhf=0
if ! dpkg --print-foreign-architectures | grep -qx armhf; then add_armhf=1; fi

if [ ${#missing[@]} -gt 0 ] || [ $add_armhf -eq 1 ]; then
  source "$here/scripts/as-root.sh"
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "setup: installing Debian's packages needs root: run scripts/setup.sh as root, or install sudo" >&2
    exit 1
  fi
  if [ $add_armhf -eq 1 ]; then
    echo "setup: adding the armhf architecture (for the guest roots)"
    as_root dpkg --add-architecture armhf
  fi
  apt_as_root "${apt_opts[@]}" update -q
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt_as_root "${apt_opts[@]}" install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

if [ "${1:-}" = "--no-build" ]; then exit 0; fi
type=${BUILD_TYPE:-Release}
build="$here/build/${type,,}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type"
cmake --build "$build" -j"$(nproc)"
