# Debian source packages for the scripts that build libraries from them
# (sourced by scripts/build-dynarmic.sh and scripts/build-windows-deps.sh,
# which define say and die). The packages are named as PACKAGE=VERSION.

debian_apt_opts=(-o DPkg::Lock::Timeout=600 -q)
# apt's folder of settings, which holds its sources.
debian_apt_etc=/etc/apt
source "$(dirname "${BASH_SOURCE[0]}")/as-root.sh"

# Whether apt offers every named source package at its version.
debian_sources_offered() {
  local p
  for p in "$@"; do
    apt-cache showsrc "${p%%=*}" 2>/dev/null | grep -qx "Version: ${p#*=}" || return 1
  done
}

# Makes sure that apt's sources in the folder APT_ETC hold a
# deb-src entry. Without one, every deb entry of every file that apt reads
# (sources.list and sources.list.d/*.list with one-line entries,
# sources.list.d/*.sources with deb822 ones, whatever their names) is copied
# as a deb-src entry, its type changed and nothing else (never a host name
# written): the deb822 ones into sources.list.d/debian-src.sources, the
# one-line ones into sources.list.d/debian-src.list. Fails when apt's
# sources hold no deb entry. Prints the files it wrote.
write_deb_src_entries() {  # APT_ETC
  local etc=$1 f one_line=() deb822=() lines="" stanzas=""
  [ ! -f "$etc/sources.list" ] || one_line+=("$etc/sources.list")
  for f in "$etc"/sources.list.d/*.list; do [ ! -f "$f" ] || one_line+=("$f"); done
  for f in "$etc"/sources.list.d/*.sources; do [ ! -f "$f" ] || deb822+=("$f"); done
  if [ ${#one_line[@]} -gt 0 ]; then
    grep -qsE '^[[:space:]]*deb-src[[:space:]]' "${one_line[@]}" && return 0
    lines=$(sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "${one_line[@]}")
  fi
  if [ ${#deb822[@]} -gt 0 ]; then
    grep -qsiE '^types:(.*[[:space:]])?deb-src([[:space:]]|$)' "${deb822[@]}" && return 0
    for f in "${deb822[@]}"; do
      grep -qiE '^types:[[:space:]]*deb[[:space:]]*$' "$f" || continue
      stanzas+=$(sed -E 's/^([Tt][Yy][Pp][Ee][Ss]:[[:space:]]*)deb[[:space:]]*$/\1deb-src/' "$f")$'\n\n'
    done
  fi
  [ -n "$lines$stanzas" ] || die "found no Debian entry in apt's sources to make a deb-src entry from"
  if [ -n "$stanzas" ]; then
    printf '%s' "$stanzas" | as_root tee "$etc/sources.list.d/debian-src.sources" >/dev/null
    echo "$etc/sources.list.d/debian-src.sources"
  fi
  if [ -n "$lines" ]; then
    printf '%s\n' "$lines" | as_root tee "$etc/sources.list.d/debian-src.list" >/dev/null
    echo "$etc/sources.list.d/debian-src.list"
  fi
}

# Makes apt offer the named source packages: without a deb-src entry in its
# sources (in debian_apt_etc), one is made from the machine's own entries,
# then apt's lists are updated.
ensure_debian_sources() {
  debian_sources_offered "$@" && return 0
  local written
  written=$(write_deb_src_entries "$debian_apt_etc") || exit 1
  [ -z "$written" ] || say "no deb-src entry: wrote" $written "from the machine's apt sources"
  say "apt-get update"
  apt_as_root "${debian_apt_opts[@]}" update >&2
  debian_sources_offered "$@" || die "apt does not offer the source packages $*"
}

# Downloads and unpacks the named source packages into FOLDER.
fetch_debian_sources() {  # FOLDER PACKAGE=VERSION...
  local folder=$1
  shift
  say "fetching the source packages $*"
  # apt warns that it cannot drop to its sandbox user in a private folder;
  # the downloads are checked against the signed index all the same.
  (cd "$folder" && apt-get "${debian_apt_opts[@]}" source "$@" 2>&1 | { grep -v 'unsandboxed' || true; } >&2)
}
