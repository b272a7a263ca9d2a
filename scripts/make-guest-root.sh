#!/usr/bin/env bash
# Builds a guest root folder from Debian's armhf packages, without installing
# anything on the host: the packages are downloaded with apt-get and unpacked
# with dpkg-deb. The root always holds the dynamic linker and the C and C++
# runtime; further packages named on the command line come with the libraries
# they depend on.
#
# Usage: make-guest-root.sh [--program HOSTFILE] [--add-file HOSTFILE:GUESTPATH ...]
#                           OUTDIR [PKG ...]
#
#   --program HOSTFILE            copied to OUTDIR/quillon/Tarnwick (mode 755)
#   --add-file HOSTFILE:GUESTPATH copied to OUTDIR/GUESTPATH (a folder is copied whole)
#
# The root holds no symbolic links (a Windows folder cannot): every link is
# replaced by a copy of its target, absolute targets resolved inside the root.
# Where the packages bring no /etc/passwd or /etc/group, minimal ones name
# the guest's user (vorn, user and group 1000, home /home), so that looking
# the user up works; an --add-file of either replaces them.
#
# Downloads and finished roots are cached in VORN12_DEB_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/vorn12/debs), so a second run needs neither
# apt-get update nor the network. Environment: VORN12_GUEST_VERBOSE=1 prints
# how each dependency was settled.
set -euo pipefail

readonly base_packages=(libc6 libgcc-s1 libstdc++6)
# Packages whose payload is of no use to a program at run time (package
# management, documentation tools, configuration front ends, time zone data)
# or that pull in a large part of the distribution. A package named on the
# command line is taken even when it is listed here.
readonly excluded_packages=(
  debconf debconf-2.0 cdebconf perl-base perl dpkg install-info tzdata
  debianutils sensible-utils init-system-helpers lsb-base sysvinit-utils
  adduser passwd login ucf base-files base-passwd usrmerge usr-is-merged
)
# Folders with documentation only.
readonly dropped_folders=(usr/share/doc usr/share/man usr/share/info usr/share/lintian usr/share/bug)
readonly interpreter=lib/ld-linux-armhf.so.3
readonly marker=.vorn12-guest-root
# The guest's identity, as vorn12 presents it (core/main.cpp's environment and
# the ids of its identity calls).
readonly guest_passwd='vorn:x:1000:1000:vorn:/home:/bin/sh'
readonly guest_group='vorn:x:1000:'
readonly apt_opts=(-o DPkg::Lock::Timeout=600 -q)

say() { printf 'make-guest-root: %s\n' "$*" >&2; }
warn() { printf 'make-guest-root: warning: %s\n' "$*" >&2; }
die() { printf 'make-guest-root: error: %s\n' "$*" >&2; exit 1; }
debug() { if [ -n "${VORN12_GUEST_VERBOSE:-}" ]; then say "$*"; fi; }
usage() { sed -n '/^# Usage:/,/^#   --add-file/s/^# \{0,1\}//p' "$0" >&2; exit 2; }

# ---- links ------------------------------------------------------------------
# resolve_link ROOT GUESTPATH: prints the guest path that GUESTPATH stands for
# inside ROOT, following every link on the way with absolute targets taken
# relative to ROOT; fails after 40 links (a loop).
resolve_link() {
  local root=$1 rest=${2#/} done="" comp target hops=0
  while [ -n "$rest" ]; do
    comp=${rest%%/*}
    if [[ $rest == */* ]]; then rest=${rest#*/}; else rest=""; fi
    case $comp in
      ""|.) continue ;;
      ..) done=${done%/*}; continue ;;
    esac
    if [ -L "$root$done/$comp" ]; then
      hops=$((hops + 1))
      [ $hops -le 40 ] || return 1
      target=$(readlink -- "$root$done/$comp")
      if [[ $target == /* ]]; then done=""; rest=${target#/}${rest:+/$rest}
      else rest=$target${rest:+/$rest}; fi
    else
      done=$done/$comp
    fi
  done
  printf '%s\n' "${done:-/}"
}

# Replaces every link under ROOT by a copy of what it stands for. A link to a
# folder is copied once that folder holds no links itself, so a relative link
# inside it is never copied to a place where it would mean something else.
flatten_links() {
  local root=$1 progress links link target
  while :; do
    mapfile -t links < <(find "$root" -type l -printf '/%P\n')
    [ ${#links[@]} -gt 0 ] || return 0
    progress=0
    for link in "${links[@]}"; do
      [ -L "$root$link" ] || continue
      if ! target=$(resolve_link "$root" "$link"); then
        warn "dropping $link: too many levels of links"; rm -f -- "$root$link"; progress=1; continue
      fi
      if [ ! -e "$root$target" ]; then
        warn "dropping $link -> $(readlink -- "$root$link"): its target is not in the root"
        rm -f -- "$root$link"; progress=1
      elif [ -d "$root$target" ]; then
        if [ "$target" = / ] || [[ $link/ == "$target"/* ]]; then
          warn "dropping $link: it links to a folder that holds it"; rm -f -- "$root$link"; progress=1
        elif [ -z "$(find "$root$target" -type l -print -quit)" ]; then
          rm -f -- "$root$link"; cp -a -- "$root$target" "$root$link"; progress=1
        fi
      else
        rm -f -- "$root$link"; cp -p -- "$root$target" "$root$link"; progress=1
      fi
    done
    if [ $progress -eq 0 ]; then
      # Every link left leads to a folder that holds links: a cycle. Breaking
      # it at one link lets the others be copied.
      warn "dropping ${links[0]}: links between folders form a loop"; rm -f -- "$root${links[0]}"
    fi
  done
}

# ---- command line -----------------------------------------------------------
program=""
add_files=()
positional=()
while [ $# -gt 0 ]; do
  case $1 in
    --program) [ $# -ge 2 ] || die "--program needs a host file"; program=$2; shift 2 ;;
    --program=*) program=${1#*=}; shift ;;
    --add-file) [ $# -ge 2 ] || die "--add-file needs HOSTFILE:GUESTPATH"; add_files+=("$2"); shift 2 ;;
    --add-file=*) add_files+=("${1#*=}"); shift ;;
    --flatten-links)
      # Only replaces the links in an existing folder (for the tests).
      [ $# -ge 2 ] && [ -d "$2" ] || die "--flatten-links needs a folder"
      flatten_links "$(realpath -- "$2")"; exit 0 ;;
    -h|--help) usage ;;
    --) shift; positional+=("$@"); break ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -ge 1 ] || usage
outdir=${positional[0]}
requested=("${base_packages[@]}")
for p in "${positional[@]:1}"; do requested+=("${p%:armhf}"); done

[ -n "$outdir" ] || die "OUTDIR is empty"
outdir=$(realpath -m -- "$outdir")
case $outdir in /|/bin|/boot|/dev|/etc|/home|/lib|/proc|/root|/sys|/tmp|/usr|/var|"$HOME")
  die "refusing to use $outdir as OUTDIR" ;;
esac
if [ -n "$program" ] && [ ! -f "$program" ]; then die "program $program is not a file"; fi
# An existing OUTDIR is replaced only when it is empty or a root made here.
if [ -e "$outdir" ] || [ -L "$outdir" ]; then
  [ -d "$outdir" ] && [ ! -L "$outdir" ] || die "$outdir exists and is not a folder"
  if [ ! -f "$outdir/$marker" ] && [ -n "$(ls -A -- "$outdir")" ]; then
    die "$outdir is not empty and is not a guest root made by this script; remove it first"
  fi
fi

# Each --add-file item: HOSTFILE:GUESTPATH, split at the last colon; the guest
# path must be absolute and stay inside the root.
add_hosts=()
add_guests=()
for item in ${add_files[@]+"${add_files[@]}"}; do
  [[ $item == *:* ]] || die "--add-file $item: expected HOSTFILE:GUESTPATH"
  host=${item%:*}
  guest=${item##*:}
  [ -e "$host" ] || die "--add-file $item: $host does not exist"
  [[ $guest == /* ]] || die "--add-file $item: the guest path must start with /"
  [[ /$guest/ != */../* ]] || die "--add-file $item: the guest path must not contain .."
  guest=$(realpath -m -- "$guest")
  [ "$guest" != / ] || die "--add-file $item: the guest path names the root itself"
  add_hosts+=("$host")
  add_guests+=("$guest")
done

for tool in apt-get apt-cache dpkg dpkg-deb flock sha256sum; do
  command -v "$tool" >/dev/null || die "$tool is missing (Debian packages apt, dpkg, util-linux, coreutils)"
done

source "$(dirname "$0")/as-root.sh"

# ---- cache ------------------------------------------------------------------
cache=${VORN12_DEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn12/debs}
mkdir -p "$cache/roots" || die "cannot create the cache folder $cache"
cache=$(realpath -- "$cache")
exec 9>"$cache/.lock"
flock 9 || die "cannot lock $cache/.lock"

work=$(mktemp -d "$cache/.work.XXXXXX")
staged_out=""
cleanup() {
  rm -rf -- "$work"
  if [ -n "$staged_out" ]; then rm -rf -- "$staged_out"; fi
}
trap cleanup EXIT

# ---- apt --------------------------------------------------------------------
# apt-cache with a binary cache of the package lists of our own: the host's
# apt may be set up to keep none, and rebuilding it costs a second per call.
apt_cache() { apt-cache -o Dir::Cache::pkgcache="$cache/.pkgcache.bin" "$@"; }

updated=0
apt_update() {
  [ $updated -eq 0 ] || return 0
  updated=1
  say "updating the package lists (apt-get update)"
  # A failing third-party source must not stop us: whether the armhf lists
  # are usable is checked by the look-ups that follow.
  apt_as_root "${apt_opts[@]}" update >&2 || warn "apt-get update reported errors"
}

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  say "adding the armhf architecture to dpkg"
  as_root dpkg --add-architecture armhf
  apt_update
elif ! compgen -G "/var/lib/apt/lists/*_binary-armhf_Packages*" >/dev/null; then
  apt_update
fi

# Package records: "name:arch" (arch all packages under their plain name, as
# apt names them) -> "version arch".
declare -A record=()
lookup() { # lookup NAME... : fills record[] for every real package among NAMEs
  local out
  out=$(apt_cache show --no-all-versions "$@" 2>/dev/null || true)
  while IFS=$'\t' read -r name arch version; do
    if [ "$arch" = armhf ]; then record[$name:armhf]="$version armhf"
    else record[$name]="$version $arch"; fi
  done < <(awk '/^Package: /{p=$2} /^Architecture: /{a=$2} /^Version: /{v=$2}
                /^$/{if (p != "") print p "\t" a "\t" v; p=""} END{if (p != "") print p "\t" a "\t" v}' <<<"$out")
}

# The apt name a command-line package stands for: the armhf package, else an
# architecture-independent one of that name (looked up by lookup_requested).
apt_name_of() {
  local p=$1
  if [ -n "${record[$p:armhf]+x}" ]; then echo "$p:armhf"
  elif [ -n "${record[$p]+x}" ] && [ "${record[$p]#* }" = all ]; then echo "$p"
  else return 1; fi
}

lookup_requested() {
  local p names=()
  for p in "${requested[@]}"; do names+=("$p:armhf" "$p"); done
  lookup "${names[@]}"
}

is_excluded() {
  local base=${1%:armhf} e
  for e in "${excluded_packages[@]}"; do [ "$e" = "$base" ] && return 0; done
  return 1
}

# The package a dependency candidate stands for in the root, if any: an armhf
# or architecture-independent package that is not excluded (host-architecture
# tools are no use to the guest). A plain name in the dependencies of an
# architecture-independent package means the armhf package of that name.
root_package_for() {
  local c
  for c in "$1" "${1%:armhf}:armhf"; do
    is_excluded "$c" && return 1
    [ -n "${record[$c]+x}" ] || continue
    case ${record[$c]#* } in armhf|all) echo "$c"; return 0 ;; esac
  done
  return 1
}

# Resolves the closure of the requested packages over Depends and Pre-Depends,
# level by level, so that an excluded package also keeps its own dependencies out.
declare -A chosen=()
resolve() {
  local level=() next=() p name groups group picked c owner line
  chosen=()
  for p in "${requested[@]}"; do
    name=$(apt_name_of "$p") || return 1
    if [ -z "${chosen[$name]+x}" ]; then chosen[$name]=1; level+=("$name"); fi
  done
  while [ ${#level[@]} -gt 0 ]; do
    # One line per dependency: "owner<TAB>candidate candidate ...", the
    # alternatives in order, each followed by the packages that provide it.
    groups=$(apt_cache depends --no-recommends --no-suggests --no-conflicts --no-breaks \
               --no-replaces --no-enhances "${level[@]}" 2>/dev/null | awk '
      function flush() { if (cands != "") print owner "\t" substr(cands, 2); cands = "" }
      /^[^ ]/ { flush(); owner = $1; alt = 0; next }
      /^ [ |](Pre)?Depends: / {
        if (!alt) flush()
        alt = ($0 ~ /^ \|/)
        if ($2 !~ /^</) cands = cands " " $2
        next }
      /^    [^ ]/ { cands = cands " " $1 }
      END { flush() }')
    # Learn every candidate's architecture in one look-up.
    local unknown=()
    for c in $(cut -f2 <<<"$groups"); do
      [ -n "${record[$c]+x}" ] || unknown+=("$c")
      [[ $c == *:* ]] || [ -n "${record[$c:armhf]+x}" ] || unknown+=("$c:armhf")
    done
    if [ ${#unknown[@]} -gt 0 ]; then lookup "${unknown[@]}"; fi
    next=()
    while IFS=$'\t' read -r owner line; do
      [ -n "$owner" ] || continue
      read -r -a group <<<"$line"
      picked=""
      for c in "${group[@]}"; do
        if [ -n "${chosen[$c]+x}" ]; then picked=$c; break; fi
      done
      if [ -z "$picked" ]; then
        for c in "${group[@]}"; do
          if picked=$(root_package_for "$c"); then break; fi
          picked=""
        done
        if [ -z "$picked" ]; then
          debug "$owner: left out ${group[*]}"
          continue
        fi
        [ -z "${chosen[$picked]+x}" ] || continue
        chosen[$picked]=1
        next+=("$picked")
        debug "$owner: takes $picked"
      fi
    done <<<"$groups"
    level=(${next[@]+"${next[@]}"})
  done
}

# Resolves the requested set, refreshing the package lists once when one of
# the requested packages is not known.
resolve_all() {
  local p missing=()
  lookup_requested
  for p in "${requested[@]}"; do apt_name_of "$p" >/dev/null || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ] && [ $updated -eq 0 ]; then
    apt_update
    record=()
    missing=()
    lookup_requested
    for p in "${requested[@]}"; do apt_name_of "$p" >/dev/null || missing+=("$p"); done
  fi
  [ ${#missing[@]} -eq 0 ] || die "no armhf package named: ${missing[*]}"
  resolve
}

# The resolution of a requested set is kept until the package lists or this
# script change: a second run then asks apt nothing.
lists_fingerprint() {
  dpkg --print-foreign-architectures
  stat -c '%n %s %Y' /var/lib/apt/lists/*_Packages* 2>/dev/null || true
}
set_file() {
  echo "$cache/sets/$( { printf '%s\n' "${requested[@]}" | sort -u; lists_fingerprint; sha256sum < "$0"; } |
                        sha256sum | cut -c1-24)"
}

load_set() {
  local name version arch file
  file=$(set_file)
  [ -s "$file" ] || return 1
  chosen=()
  while read -r name version arch; do
    chosen[$name]=1
    record[$name]="$version $arch"
  done < "$file"
}

save_set() {
  local c file
  file=$(set_file)
  mkdir -p "$cache/sets"
  for c in "${!chosen[@]}"; do echo "$c ${record[$c]}"; done | sort > "$file.tmp"
  mv -f -- "$file.tmp" "$file"
}

# ---- downloads --------------------------------------------------------------
deb_file() { # deb_file APTNAME -> cached .deb path for the chosen version
  local name=${1%:armhf} version=${record[$1]% *} arch=${record[$1]#* }
  echo "$cache/${name}_${version//:/%3a}_${arch}.deb"
}

download_missing() {
  local want=() c f
  for c in "${!chosen[@]}"; do
    f=$(deb_file "$c")
    [ -s "$f" ] || want+=("$c=${record[$c]% *}")
  done
  [ ${#want[@]} -gt 0 ] || return 0
  say "downloading ${#want[@]} package(s)"
  local dl="$work/dl"
  rm -rf "$dl"; mkdir -p "$dl"
  local sandbox=()
  if [ "$(id -u)" -eq 0 ]; then sandbox=(-o APT::Sandbox::User=root); fi
  (cd "$dl" && apt-get "${apt_opts[@]}" "${sandbox[@]}" download "${want[@]}" >&2) || return 1
  for f in "$dl"/*.deb; do
    [ -e "$f" ] || continue
    local pkg ver arch
    pkg=$(dpkg-deb -f "$f" Package); ver=$(dpkg-deb -f "$f" Version); arch=$(dpkg-deb -f "$f" Architecture)
    mv -f "$f" "$cache/${pkg}_${ver//:/%3a}_${arch}.deb"
  done
  for c in "${!chosen[@]}"; do
    [ -s "$(deb_file "$c")" ] || { warn "apt-get download gave no file for $c"; return 1; }
  done
}

if ! load_set; then
  resolve_all
  save_set
fi
if ! download_missing; then
  # The lists may be older than the archive: refresh them once and retry.
  [ $updated -eq 0 ] || die "downloading the packages failed"
  apt_update
  record=()
  resolve_all
  download_missing || die "downloading the packages failed"
  save_set
fi

package_list=$(for c in "${!chosen[@]}"; do echo "${c%:armhf} ${record[$c]}"; done | sort)
key=$( { echo "$package_list"; sha256sum < "$0"; } | sha256sum | cut -c1-24)
root_cache="$cache/roots/$key"

# ---- the package set's root, built once and cached --------------------------
if [ ! -f "$root_cache/$marker" ]; then
  say "unpacking ${#chosen[@]} packages"
  tree="$work/tree"
  mkdir -p "$tree"
  for c in "${!chosen[@]}"; do
    dpkg-deb -x "$(deb_file "$c")" "$tree" || die "cannot unpack $(deb_file "$c")"
  done
  for d in "${dropped_folders[@]}"; do rm -rf -- "${tree:?}/$d"; done
  flatten_links "$tree"
  [ -f "$tree/$interpreter" ] && [ ! -L "$tree/$interpreter" ] ||
    die "the root has no /$interpreter (is libc6 in the set?)"
  mkdir -p "$tree/quillon" "$tree/home" "$tree/tmp"
  echo "$package_list" > "$tree/$marker"
  rm -rf -- "$root_cache"
  mv -- "$tree" "$root_cache"
else
  say "using the cached root for this package set"
  touch -- "$root_cache"
fi
# Roots of package sets (or versions of this script) unused for a month go.
find "$cache/roots" -mindepth 1 -maxdepth 1 -type d -mtime +30 -exec rm -rf -- {} + || true

# ---- OUTDIR -----------------------------------------------------------------
mkdir -p -- "$(dirname -- "$outdir")"
staged_out=$(mktemp -d "$outdir.new.XXXXXX")
cp -a --reflink=auto -- "$root_cache/." "$staged_out/"
# The identity files belong to no package: they go into every OUTDIR, not
# into the cached root of the package set, whatever that root holds.
mkdir -p -- "$staged_out/etc"
[ -e "$staged_out/etc/passwd" ] || printf '%s\n' "$guest_passwd" > "$staged_out/etc/passwd"
[ -e "$staged_out/etc/group" ] || printf '%s\n' "$guest_group" > "$staged_out/etc/group"

if [ -n "$program" ]; then
  rm -rf -- "$staged_out/quillon/Tarnwick"
  cp -L -- "$program" "$staged_out/quillon/Tarnwick"
  chmod 755 "$staged_out/quillon/Tarnwick"
fi
for i in ${add_hosts[@]+"${!add_hosts[@]}"}; do
  dest=$staged_out${add_guests[$i]}
  mkdir -p -- "$(dirname -- "$dest")"
  rm -rf -- "$dest"
  cp -rL -- "${add_hosts[$i]}" "$dest"
done

rm -rf -- "$outdir"
mv -- "$staged_out" "$outdir"
staged_out=""
chmod 755 "$outdir"
say "guest root $outdir ready: $(wc -l < "$outdir/$marker") packages, $(du -sh -- "$outdir" | cut -f1)"
