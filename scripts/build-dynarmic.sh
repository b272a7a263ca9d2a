#!/usr/bin/env bash
# Builds Dynarmic, as a static library without LLVM, from Debian's `dynarmic`
# source package with the project's changes (scripts/dynarmic-patches/*.patch,
# in name order), and installs it (with the mcl library it bundles) into a
# cache folder outside the repository. Prints that install prefix on standard
# output; everything else goes to standard error. A second run finds the
# prefix complete and only prints it.
#
# Usage: scripts/build-dynarmic.sh [--print-prefix] [--unpatched]
#   --print-prefix  print the prefix that a build would use, and build nothing
#   --unpatched     the source package without the project's patches: the
#                   reference that the differential test compares against
#
# The prefix is VORN12_CACHE/dynarmic-VERSION-KEY (VORN12_CACHE defaults to
# ${XDG_CACHE_HOME:-$HOME/.cache}/vorn12), where KEY is a hash of this script,
# the source package's version, the patch files, the compilers and the
# machine: a change of recipe, patch or compiler gives a new prefix, and old
# ones are left alone. With no patch file the two builds share one prefix.
#
# Needs cmake, ninja, a C++ compiler, dpkg-source and the build dependencies
# that scripts/setup.sh installs. Without a deb-src entry in apt's sources,
# one is made from the machine's own entry (needs root or sudo).
# Environment: DYNARMIC_JOBS (parallel build jobs, default min(nproc, 8)).
set -euo pipefail

readonly version=6.4.5
readonly deb_version=6.4.5+ds-1
readonly build_packages=(cmake ninja-build g++ dpkg-dev libboost-dev libfmt-dev libxbyak-dev libzydis-dev robin-map-dev)

say() { printf 'build-dynarmic: %s\n' "$*" >&2; }
die() { printf 'build-dynarmic: error: %s\n' "$*" >&2; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
source "$here/debian-sources.sh"
source "$here/dynarmic-patches.sh"

usage() { sed -n '/^# Usage:/,/^#$/{/^#$/d;s/^# \{0,1\}//p}' "$0" >&2; exit 2; }
print_prefix=false patched=true
for arg in "$@"; do
  case $arg in
    --print-prefix) print_prefix=true ;;
    --unpatched) patched=false ;;
    *) usage ;;
  esac
done
patches=()
if $patched; then mapfile -t patches < <(dynarmic_patches); fi

cache=${VORN12_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn12}
cc=${CC:-cc}
cxx=${CXX:-c++}
key=$( {
  cat "$0" "$here/debian-sources.sh" "$here/dynarmic-patches.sh"
  echo "$deb_version"
  dynarmic_patches_digest "${patches[@]}"
  "$cc" --version 2>/dev/null | head -n1
  "$cxx" --version 2>/dev/null | head -n1
  uname -m
} | sha256sum | cut -c1-12)
prefix=$cache/dynarmic-$version-$key
readonly marker=.vorn12-complete

if $print_prefix; then echo "$prefix"; exit 0; fi
if [ -e "$prefix/$marker" ]; then echo "$prefix"; exit 0; fi

mkdir -p "$cache"
# One build at a time per cache, whichever worktree or build folder asks.
exec 9>"$cache/dynarmic.lock"
flock 9
if [ -e "$prefix/$marker" ]; then echo "$prefix"; exit 0; fi

missing=()
for p in "${build_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] || die "missing packages ${missing[*]}: run scripts/setup.sh --no-build first"

# ---- source -------------------------------------------------------------
ensure_debian_sources "dynarmic=$deb_version"
work=$(mktemp -d "$cache/dynarmic-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
fetch_debian_sources "$work" "dynarmic=$deb_version"
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "dynarmic-$version*" | head -n1)
[ -n "$src" ] && [ -f "$src/CMakeLists.txt" ] || die "the source package did not unpack"
apply_dynarmic_patches "$src" "${patches[@]}"

# ---- build --------------------------------------------------------------
jobs=${DYNARMIC_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
rm -rf "$prefix"
common=(--no-warn-unused-cli -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_MESSAGE=NEVER -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_PREFIX_PATH="$prefix"
        -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
start=$(date +%s)

# mcl is bundled; Dynarmic's own build would link it in but not install it.
say "building mcl"
cmake -S "$src/externals/mcl" -B "$work/build-mcl" "${common[@]}" \
  -DMCL_INSTALL=ON -DMCL_WARNINGS_AS_ERRORS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Catch2=ON >&2
cmake --build "$work/build-mcl" -j"$jobs" >&2
cmake --install "$work/build-mcl" >&2

# Without LLVM (only used to disassemble emitted code), with the A32 front end
# only, and with Debian's own choice of ignoring debug assertions. GCC 12
# raises false array-bounds warnings in xbyak, so warnings stay warnings.
say "building dynarmic"
cmake -S "$src" -B "$work/build" "${common[@]}" \
  -DDYNARMIC_USE_LLVM=OFF -DDYNARMIC_TESTS=OFF -DDYNARMIC_WARNINGS_AS_ERRORS=OFF \
  -DDYNARMIC_IGNORE_ASSERTS=ON -DDYNARMIC_FRONTENDS=A32 -DDYNARMIC_USE_PRECOMPILED_HEADERS=OFF >&2
cmake --build "$work/build" -j"$jobs" >&2
cmake --install "$work/build" >&2

[ -f "$prefix/lib/libdynarmic.a" ] && [ -f "$prefix/lib/cmake/dynarmic/dynarmicConfig.cmake" ] \
  && [ -f "$prefix/lib/cmake/mcl/mclConfig.cmake" ] || die "the install in $prefix is incomplete"
touch "$prefix/$marker"
say "built in $(( $(date +%s) - start )) s into $prefix"
echo "$prefix"
