#!/usr/bin/env bash
# Checks how scripts/debian-sources.sh makes a deb-src entry from apt's
# sources, on apt folders laid out in a temporary folder: deb822 files of any
# name and one-line files are all read, entries that already exist or that
# apt does not read are left alone, and no entry at all is an error.
# Usage: debian_sources_test.sh path/to/debian-sources.sh
set -euo pipefail
script=$1
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
say() { :; }
die() { printf '%s\n' "$*" >&2; exit 1; }
source "$script"
as_root() { env "$@"; }  # the folders are the test's own

failures=0
fail() { printf 'FAILED %s: %s\n' "$case" "$*"; failures=$((failures + 1)); }

# expect_file NAME EXPECTED: the written file sources.list.d/NAME holds EXPECTED.
expect_file() {
  local got
  got=$(cat "$etc/sources.list.d/$1" 2>/dev/null) || { fail "no $1 was written"; return; }
  [ "$got" = "$2" ] || fail "$1 holds"$'\n'"$got"$'\n'"instead of"$'\n'"$2"
}
# new_case NAME: a fresh apt folder in $etc for the case NAME.
new_case() { case=$1; etc=$tmp/$case; mkdir -p "$etc/sources.list.d"; }
written() { write_deb_src_entries "$etc" 2>"$tmp/$case.err"; }

key=/usr/share/keyrings/debian-archive-keyring.gpg
stanza() {  # TYPES URI SUITES
  printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' "$1" "$2" "$3" "$key"
}

# mmdebstrap's name for deb822 sources, two stanzas and a comment.
new_case deb822_other_name
{ stanza deb http://deb.example/debian "bookworm bookworm-updates"; echo; echo "# security"
  stanza deb http://deb.example/debian-security bookworm-security; } > "$etc/sources.list.d/0000debian.sources"
out=$(written) || fail "failed: $(cat "$tmp/$case.err")"
[ "$out" = "$etc/sources.list.d/debian-src.sources" ] || fail "printed '$out'"
expect_file debian-src.sources "$( { stanza deb-src http://deb.example/debian "bookworm bookworm-updates"; echo
  echo "# security"; stanza deb-src http://deb.example/debian-security bookworm-security; } )"
[ ! -e "$etc/sources.list.d/debian-src.list" ] || fail "a one-line file was written too"

# One-line entries in sources.list and in a .list file, with options and
# comments; a commented deb-src entry is no entry.
new_case one_line
printf '# deb-src http://deb.example/debian bookworm main\ndeb http://deb.example/debian bookworm main\n' \
  > "$etc/sources.list"
printf 'deb [signed-by=%s] http://deb.example/debian-security bookworm-security main\n' "$key" \
  > "$etc/sources.list.d/security.list"
out=$(written) || fail "failed: $(cat "$tmp/$case.err")"
[ "$out" = "$etc/sources.list.d/debian-src.list" ] || fail "printed '$out'"
expect_file debian-src.list "deb-src http://deb.example/debian bookworm main
deb-src [signed-by=$key] http://deb.example/debian-security bookworm-security main"

# Both kinds at once, and files that apt does not read (other endings).
new_case both
stanza deb http://deb.example/debian bookworm > "$etc/sources.list.d/debian.sources"
echo "deb http://extra.example/debian bookworm main" > "$etc/sources.list.d/extra.list"
echo "deb http://old.example/debian bookworm main" > "$etc/sources.list.d/old.list.save"
stanza deb http://off.example/debian bookworm > "$etc/sources.list.d/off.sources.disabled"
out=$(written) || fail "failed: $(cat "$tmp/$case.err")"
[ "$(wc -l <<<"$out")" -eq 2 ] || fail "printed '$out'"
expect_file debian-src.sources "$(stanza deb-src http://deb.example/debian bookworm)"
expect_file debian-src.list "deb-src http://extra.example/debian bookworm main"

# An existing deb-src entry, in either kind of file: nothing is written.
for existing in "Types: deb deb-src" "types: deb-src" "deb-src one-line"; do
  new_case "existing_${existing// /_}"
  stanza deb http://deb.example/debian bookworm > "$etc/sources.list.d/0000debian.sources"
  echo "deb http://deb.example/debian bookworm main" > "$etc/sources.list"
  case $existing in
    Types*|types*) stanza deb http://src.example/debian bookworm | sed "s/^Types: deb$/$existing/" \
                     > "$etc/sources.list.d/src.sources" ;;
    *) echo "deb-src http://src.example/debian bookworm main" > "$etc/sources.list.d/src.list" ;;
  esac
  out=$(written) || fail "failed: $(cat "$tmp/$case.err")"
  [ -z "$out" ] || fail "printed '$out'"
  [ ! -e "$etc/sources.list.d/debian-src.sources" ] && [ ! -e "$etc/sources.list.d/debian-src.list" ] ||
    fail "an entry was written"
done

# No deb entry in any file that apt reads.
new_case none
echo "deb http://old.example/debian bookworm main" > "$etc/sources.list.d/old.list.save"
echo "# deb http://deb.example/debian bookworm main" > "$etc/sources.list"
if out=$(written); then fail "succeeded, printing '$out'"; fi
grep -qx "found no Debian entry in apt's sources to make a deb-src entry from" "$tmp/$case.err" ||
  fail "said: $(cat "$tmp/$case.err")"
[ -z "$(ls "$etc/sources.list.d" | grep -v old.list.save)" ] || fail "wrote $(ls "$etc/sources.list.d")"

[ $failures -eq 0 ] || exit 1
echo "passed"
