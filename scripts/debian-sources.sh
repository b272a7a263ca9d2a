# Debian source packages for the scripts that build libraries from them
# (sourced by scripts/build-dynarmic.sh and scripts/build-windows-deps.sh,
# which define say and die). The packages are named as PACKAGE=VERSION.

debian_apt_opts=(-o DPkg::Lock::Timeout=600 -q)
debian_as_root=()
if [ "$(id -u)" -ne 0 ]; then debian_as_root=(sudo); fi

# Whether apt offers every named source package at its version.
debian_sources_offered() {
  local p
  for p in "$@"; do
    apt-cache showsrc "${p%%=*}" 2>/dev/null | grep -qx "Version: ${p#*=}" || return 1
  done
}

# Makes apt offer the named source packages: without a deb-src entry in its
# sources, one is made from the machine's own Debian entry (its type changed,
# never a host name written), then apt's lists are updated.
ensure_debian_sources() {
  debian_sources_offered "$@" && return 0
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  if ! grep -qsE '^(Types:.*deb-src|deb-src )' "${lists[@]}"; then
    local src_entry entries
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      src_entry=/etc/apt/sources.list.d/debian-src.sources
      entries=$(sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources)
    else
      src_entry=/etc/apt/sources.list.d/debian-src.list
      entries=$(sed -n 's/^deb /deb-src /p' /etc/apt/sources.list 2>/dev/null || true)
    fi
    grep -qE '^(Types: deb-src|deb-src )' <<<"$entries" || die "found no Debian entry in apt's sources to make a deb-src entry from"
    say "no deb-src entry: writing $src_entry from the machine's apt sources"
    printf '%s\n' "$entries" | "${debian_as_root[@]}" tee "$src_entry" >/dev/null
  fi
  say "apt-get update"
  "${debian_as_root[@]}" apt-get "${debian_apt_opts[@]}" update >&2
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
