#!/usr/bin/env bash
# Checks that the set-up runs apt-get as root with debconf's noninteractive
# front end, as root and through sudo, which resets the environment: a sudo
# of our own on PATH drops every variable that is not set after it, as sudo
# does, and an apt-get of our own records its arguments and its front end.
# Runs scripts/setup.sh --no-build (every package missing) and
# ensure_debian_sources of scripts/debian-sources.sh (no source package
# offered before apt-get update), as user 0 and as user 1000.
# Usage: apt_as_root_test.sh SCRIPTS_FOLDER
set -euo pipefail
scripts=$(realpath -- "$1")
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
bin=$tmp/bin
mkdir -p "$bin"
export CALLS=$tmp/calls FAKE_STATE=$tmp/state
unset DEBIAN_FRONTEND

fake() { printf '#!/usr/bin/env bash\n%s\n' "$2" > "$bin/$1"; chmod +x "$bin/$1"; }
fake id 'if [ "${1:-}" = -u ]; then echo "$FAKE_UID"; else exec /usr/bin/id "$@"; fi'
fake sudo 'echo "sudo" >> "$CALLS"; exec env -i PATH="$PATH" CALLS="$CALLS" FAKE_STATE="$FAKE_STATE" "$@"'
fake apt-get 'for a; do case $a in update|install) echo "apt-get $a front end ${DEBIAN_FRONTEND:-unset}" >> "$CALLS"; break ;; esac; done
case " $* " in *" update "*) touch "$FAKE_STATE" ;; esac'
fake apt-cache '[ "$1" = showsrc ] && [ -e "$FAKE_STATE" ] && echo "Version: 1.0"; exit 0'
fake dpkg-query 'exit 1'
fake dpkg 'if [ "$1" = --print-foreign-architectures ]; then echo armhf; fi'
export PATH=$bin:$PATH

failures=0
# check CASE EXPECTED: the recorded calls of CASE were EXPECTED.
check() {
  local got
  got=$(cat "$CALLS" 2>/dev/null || true)
  if [ "$got" != "$2" ]; then
    printf 'FAILED %s: the calls were\n%s\ninstead of\n%s\n' "$1" "$got" "$2"
    failures=$((failures + 1))
  fi
  rm -f -- "$CALLS" "$FAKE_STATE"
}

mkdir -p "$tmp/apt/sources.list.d"
echo "deb-src http://deb.example/debian bookworm main" > "$tmp/apt/sources.list"
for FAKE_UID in 0 1000; do
  export FAKE_UID
  via=""
  [ "$FAKE_UID" -eq 0 ] || via=$'sudo\n'

  bash "$scripts/setup.sh" --no-build > "$tmp/out" 2>&1 ||
    { echo "FAILED setup.sh as user $FAKE_UID:"; cat "$tmp/out"; failures=$((failures + 1)); }
  check "setup.sh as user $FAKE_UID" "${via}apt-get update front end noninteractive
${via}apt-get install front end noninteractive"

  (
    say() { :; }
    die() { echo "$*" >&2; exit 1; }
    source "$scripts/debian-sources.sh"
    debian_apt_etc=$tmp/apt
    ensure_debian_sources somepackage=1.0
  ) > "$tmp/out" 2>&1 ||
    { echo "FAILED ensure_debian_sources as user $FAKE_UID:"; cat "$tmp/out"; failures=$((failures + 1)); }
  check "ensure_debian_sources as user $FAKE_UID" "${via}apt-get update front end noninteractive"
done

[ $failures -eq 0 ] || exit 1
echo "passed"
