#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build with mingw-w64 from Debian's
# packages of this release, and installs them into a cache folder outside the
# repository. Prints that install prefix on standard output; everything else
# goes to standard error. A second run finds the prefix complete and only
# prints it.
#
# Usage: scripts/build-windows-deps.sh [--print-prefix]
#   --print-prefix  print the prefix that a build would use, and build nothing
#
# What the prefix holds, all static and for x86_64-w64-mingw32:
#   SDL2 (with SDL2main)   from the source package libsdl2
#   Dynarmic with its mcl  from the source package dynarmic with the
#                          project's patches (scripts/dynarmic-patches), as
#                          scripts/build-dynarmic.sh builds it for Linux
#   fmt                    from the source package fmtlib
#   Zydis                  from the source package zydis
#   googletest             from /usr/src/googletest (package googletest)
#   the OpenGL ES 2 headers that the SDL source package carries
#   xbyak, robin-map, Zycore and Boost's headers, unpacked from their binary
#   -dev packages (their source packages are not served; they are headers)
#
# The prefix is VORN12_CACHE/mingw-VERSIONS-KEY (VORN12_CACHE defaults to
# ${XDG_CACHE_HOME:-$HOME/.cache}/vorn12), where KEY is a hash of this script,
# the toolchain file, Dynarmic's patch files and the compilers: a change of
# recipe, patch or compiler gives a new prefix, and old ones are left alone.
#
# Needs the packages that scripts/setup.sh installs. Without a deb-src entry
# in apt's sources, one is made from the machine's own entry (root or sudo).
# Environment: WINDOWS_DEPS_JOBS (parallel build jobs, default min(nproc, 8)).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

readonly sdl_deb=2.26.5+dfsg-1 dynarmic_deb=6.4.5+ds-1 fmt_deb=9.1.0+ds1-2 zydis_deb=4.0.0-1
readonly header_debs=(libxbyak-dev=6.68-1 robin-map-dev=1.2.1-1 libzycore-dev=1.4.1-1 libboost1.74-dev)
readonly gtest_src=/usr/src/googletest
readonly toolchain=$here/cmake/mingw-w64.cmake
readonly cc=x86_64-w64-mingw32-gcc-posix cxx=x86_64-w64-mingw32-g++-posix

say() { printf 'build-windows-deps: %s\n' "$*" >&2; }
die() { printf 'build-windows-deps: error: %s\n' "$*" >&2; exit 1; }
source "$here/scripts/debian-sources.sh"
source "$here/scripts/dynarmic-patches.sh"
mapfile -t dynarmic_patch_files < <(dynarmic_patches)

gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null | sed 's/-.*//')
cache=${VORN12_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn12}
key=$( {
  cat "$0" "$here/scripts/debian-sources.sh" "$here/scripts/dynarmic-patches.sh" "$toolchain"
  echo "$sdl_deb $dynarmic_deb $fmt_deb $zydis_deb ${header_debs[*]} $gtest_version"
  dynarmic_patches_digest "${dynarmic_patch_files[@]}"
  "$cc" --version 2>/dev/null | head -n1
  "$cxx" --version 2>/dev/null | head -n1
} | sha256sum | cut -c1-12)
prefix=$cache/mingw-sdl2-2.26.5-dynarmic-6.4.5-gtest-${gtest_version:-none}-$key
readonly marker=.vorn12-complete

if [ "${1:-}" = "--print-prefix" ]; then echo "$prefix"; exit 0; fi
[ $# -eq 0 ] || { sed -n '/^# Usage:/,/^#   --print-prefix/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
if [ -e "$prefix/$marker" ]; then echo "$prefix"; exit 0; fi

mkdir -p "$cache"
# One build at a time per cache, whichever worktree or build folder asks.
exec 9>"$cache/mingw.lock"
flock 9
if [ -e "$prefix/$marker" ]; then echo "$prefix"; exit 0; fi

command -v "$cxx" >/dev/null || die "$cxx is missing: run scripts/setup.sh --no-build first"
[ -f "$gtest_src/CMakeLists.txt" ] || die "$gtest_src is missing (package googletest): run scripts/setup.sh --no-build first"

# ---- sources --------------------------------------------------------------
sources=("libsdl2=$sdl_deb" "dynarmic=$dynarmic_deb" "fmtlib=$fmt_deb" "zydis=$zydis_deb")
ensure_debian_sources "${sources[@]}"
work=$(mktemp -d "$cache/mingw-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
fetch_debian_sources "$work" "${sources[@]}"
(cd "$work" && apt-get "${debian_apt_opts[@]}" download "${header_debs[@]}" 2>&1 | { grep -v 'unsandboxed' || true; } >&2)
source_dir() {
  local d
  d=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1)
  [ -n "$d" ] && [ -f "$d/CMakeLists.txt" ] || die "the source package $1 did not unpack"
  echo "$d"
}
sdl_src=$(source_dir libsdl2)
dynarmic_src=$(source_dir dynarmic)
fmt_src=$(source_dir fmtlib)
zydis_src=$(source_dir zydis)
apply_dynarmic_patches "$dynarmic_src" "${dynarmic_patch_files[@]}"

# ---- build ------------------------------------------------------------------
jobs=${WINDOWS_DEPS_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib/cmake"
start=$(date +%s)

# The header-only packages: their headers go into the prefix; their CMake
# files name the build machine's /usr and are replaced by our own below.
mkdir -p "$work/debs"
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/debs"; done
cp -r "$work/debs/usr/include/xbyak" "$work/debs/usr/include/tsl" "$work/debs/usr/include/Zycore" \
  "$work/debs/usr/include/boost" "$prefix/include/"

write_config() {  # name version body
  mkdir -p "$prefix/lib/cmake/$1"
  printf '%s\n' "$3" >"$prefix/lib/cmake/$1/$1Config.cmake"
  cat >"$prefix/lib/cmake/$1/$1ConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$2")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
EOF
}
prefix_of_config='get_filename_component(_p "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)'
write_config xbyak 6.68 "$prefix_of_config
if(NOT TARGET xbyak::xbyak)
  add_library(xbyak::xbyak INTERFACE IMPORTED)
  set_target_properties(xbyak::xbyak PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"\${_p}/include\")
endif()"
write_config tsl-robin-map 1.2.1 "$prefix_of_config
if(NOT TARGET tsl::robin_map)
  add_library(tsl::robin_map INTERFACE IMPORTED)
  set_target_properties(tsl::robin_map PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"\${_p}/include\")
endif()"
# Zydis calls no Zycore function: Zycore's headers and macros are enough.
write_config Zydis 4.0.0 "$prefix_of_config
if(NOT TARGET Zydis::Zydis)
  add_library(Zydis::Zydis STATIC IMPORTED)
  set_target_properties(Zydis::Zydis PROPERTIES
    IMPORTED_LOCATION \"\${_p}/lib/libZydis.a\"
    INTERFACE_INCLUDE_DIRECTORIES \"\${_p}/include\"
    INTERFACE_COMPILE_DEFINITIONS \"ZYDIS_STATIC_BUILD;ZYCORE_STATIC_BUILD\")
endif()"

common=(--no-warn-unused-cli -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_MESSAGE=NEVER
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVORN12_WINDOWS_DEPS="$prefix"
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
        -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
build() {  # name source-dir cmake-arguments...
  local name=$1 src=$2
  shift 2
  say "building $name"
  cmake -S "$src" -B "$work/build-$name" "${common[@]}" "$@" >&2
  cmake --build "$work/build-$name" -j"$jobs" >&2
}

build fmt "$fmt_src" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
cmake --install "$work/build-fmt" >&2

# Zydis's build wants Zycore's CMake project: a stand-in with the headers.
mkdir -p "$work/zycore"
cp "$work/debs/usr/lib/x86_64-linux-gnu/cmake/zycore/zyan-functions.cmake" "$work/zycore/"
cat >"$work/zycore/CMakeLists.txt" <<EOF
include(\${CMAKE_CURRENT_LIST_DIR}/zyan-functions.cmake)
add_library(Zycore INTERFACE)
target_include_directories(Zycore INTERFACE "$prefix/include")
target_compile_definitions(Zycore INTERFACE ZYCORE_STATIC_BUILD)
# Zydis's export names Zycore; its own export files are not used.
install(TARGETS Zycore EXPORT zycore-stand-in)
install(EXPORT zycore-stand-in DESTINATION unused)
EOF
build zydis "$zydis_src" -DZYAN_ZYCORE_PATH="$work/zycore" -DZYDIS_BUILD_TOOLS=OFF -DZYDIS_BUILD_EXAMPLES=OFF \
  -DZYDIS_BUILD_DOXYGEN=OFF -DZYDIS_BUILD_MAN=OFF -DZYDIS_BUILD_SHARED_LIB=OFF
cp "$work/build-zydis/libZydis.a" "$prefix/lib/"
cp -r "$zydis_src/include/Zydis" "$prefix/include/"
[ ! -f "$work/build-zydis/ZydisExportConfig.h" ] || cp "$work/build-zydis/ZydisExportConfig.h" "$prefix/include/"

build sdl2 "$sdl_src" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF
cmake --install "$work/build-sdl2" >&2
# The OpenGL ES 2 headers that SDL carries (Khronos's, the same on every host).
cp -r "$sdl_src/src/video/khronos/GLES2" "$sdl_src/src/video/khronos/KHR" "$prefix/include/"


# mcl is bundled; Dynarmic's own build would link it in but not install it.
build mcl "$dynarmic_src/externals/mcl" -DMCL_INSTALL=ON -DMCL_WARNINGS_AS_ERRORS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Catch2=ON
cmake --install "$work/build-mcl" >&2

# The same choices as the Linux build of scripts/build-dynarmic.sh: no LLVM,
# the A32 front end only, Debian's choice of ignoring debug assertions.
build dynarmic "$dynarmic_src" -DBoost_INCLUDE_DIR="$prefix/include" \
  -DDYNARMIC_USE_LLVM=OFF -DDYNARMIC_TESTS=OFF -DDYNARMIC_WARNINGS_AS_ERRORS=OFF \
  -DDYNARMIC_IGNORE_ASSERTS=ON -DDYNARMIC_FRONTENDS=A32 -DDYNARMIC_USE_PRECOMPILED_HEADERS=OFF
cmake --install "$work/build-dynarmic" >&2

build googletest "$gtest_src" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
cmake --install "$work/build-googletest" >&2

for f in lib/libSDL2.a lib/libSDL2main.a lib/libdynarmic.a lib/libmcl.a lib/libfmt.a lib/libZydis.a lib/libgtest.a \
  lib/cmake/dynarmic/dynarmicConfig.cmake lib/cmake/SDL2/SDL2Config.cmake lib/cmake/GTest/GTestConfig.cmake; do
  [ -f "$prefix/$f" ] || die "the install in $prefix is incomplete: $f is missing"
done
touch "$prefix/$marker"
say "built in $(( $(date +%s) - start )) s into $prefix"
echo "$prefix"
