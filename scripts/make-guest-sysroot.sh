#!/usr/bin/env bash
# Lays out the headers for compiling armhf programs against SDL2 and OpenGL
# ES 2: the usr/include folders of Debian's armhf packages libsdl2-dev,
# libgles-dev and libgl-dev (which brings KHR/khrplatform.h), without their
# dependencies and without installing anything on the host. The programs are
# linked against libraries of our own, not against the packages' libraries,
# so only the headers are kept.
#
# Usage: make-guest-sysroot.sh OUTDIR
#
# The .deb files are shared with scripts/make-guest-root.sh in
# VORN12_DEB_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/vorn12/debs);
# the unpacked headers are kept there too, one folder per set of versions, so
# a second run needs neither the network nor dpkg-deb. OUTDIR receives a copy
# and a file .complete once it is whole.
set -euo pipefail

readonly packages=(libsdl2-dev libgles-dev libgl-dev)
readonly apt_opts=(-o DPkg::Lock::Timeout=600 -q)

say() { printf 'make-guest-sysroot: %s\n' "$*" >&2; }
die() { printf 'make-guest-sysroot: error: %s\n' "$*" >&2; exit 1; }

[ $# -eq 1 ] || { sed -n '/^# Usage:/s/^# //p' "$0" >&2; exit 2; }
outdir=$(realpath -m -- "$1")
case $outdir in /|/usr|/usr/include|"$HOME") die "refusing to use $outdir as OUTDIR" ;; esac

source "$(dirname "$0")/as-root.sh"

cache=${VORN12_DEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn12/debs}
mkdir -p "$cache/sysroots" || die "cannot create the cache folder $cache"
cache=$(realpath -- "$cache")
exec 9>"$cache/.lock"
flock 9 || die "cannot lock $cache/.lock"
work=$(mktemp -d "$cache/.work.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  say "adding the armhf architecture to dpkg"
  as_root dpkg --add-architecture armhf
  apt_as_root "${apt_opts[@]}" update >&2
elif ! compgen -G "/var/lib/apt/lists/*_binary-armhf_Packages*" >/dev/null; then
  apt_as_root "${apt_opts[@]}" update >&2
fi

# The candidate version of each package, from the local package lists, with
# a binary cache of the lists of our own (rebuilding apt's takes seconds).
declare -A version=()
while read -r p v; do
  version[$p]=$v
done < <(apt-cache -o Dir::Cache::pkgcache="$cache/.pkgcache.bin" show --no-all-versions \
           "${packages[@]/%/:armhf}" 2>/dev/null | awk '/^Package: /{p=$2} /^Version: /{print p, $2}')
for p in "${packages[@]}"; do
  [ -n "${version[$p]:-}" ] || die "apt knows no armhf package $p (is apt-get update needed?)"
done
deb_of() { echo "$cache/${1}_${version[$1]//:/%3a}_armhf.deb"; }

want=()
for p in "${packages[@]}"; do
  [ -s "$(deb_of "$p")" ] || want+=("$p:armhf=${version[$p]}")
done
if [ ${#want[@]} -gt 0 ]; then
  say "downloading ${want[*]}"
  sandbox=()
  if [ "$(id -u)" -eq 0 ]; then sandbox=(-o APT::Sandbox::User=root); fi
  (cd "$work" && apt-get "${apt_opts[@]}" "${sandbox[@]}" download "${want[@]}" >&2) || die "apt-get download failed"
  for f in "$work"/*.deb; do
    pkg=$(dpkg-deb -f "$f" Package)
    mv -f -- "$f" "$(deb_of "$pkg")"
  done
fi

key=$( { for p in "${packages[@]}"; do echo "$p ${version[$p]}"; done; sha256sum < "$0"; } | sha256sum | cut -c1-24)
tree=$cache/sysroots/$key
if [ ! -f "$tree/.complete" ]; then
  say "unpacking the headers of ${packages[*]}"
  mkdir -p "$work/tree"
  for p in "${packages[@]}"; do
    mkdir -p "$work/x"
    dpkg-deb -x "$(deb_of "$p")" "$work/x" || die "cannot unpack $(deb_of "$p")"
    if [ -d "$work/x/usr/include" ]; then
      mkdir -p "$work/tree/usr"
      cp -a -- "$work/x/usr/include" "$work/tree/usr/"
    fi
    rm -rf -- "$work/x"
  done
  [ -f "$work/tree/usr/include/SDL2/SDL.h" ] || die "libsdl2-dev brought no SDL2/SDL.h"
  [ -f "$work/tree/usr/include/GLES2/gl2.h" ] || die "libgles-dev brought no GLES2/gl2.h"
  [ -f "$work/tree/usr/include/KHR/khrplatform.h" ] || die "libgl-dev brought no KHR/khrplatform.h"
  for p in "${packages[@]}"; do echo "$p ${version[$p]}"; done > "$work/tree/.complete"
  rm -rf -- "$tree"
  mv -- "$work/tree" "$tree"
fi

rm -rf -- "$outdir"
mkdir -p -- "$(dirname -- "$outdir")"
cp -a -- "$tree" "$outdir.new.$$"
mv -- "$outdir.new.$$" "$outdir"
