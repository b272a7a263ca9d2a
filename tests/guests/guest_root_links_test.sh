#!/usr/bin/env bash
# Checks how make-guest-root.sh replaces symbolic links: every link becomes a
# copy of what it stands for inside the root (absolute targets never reach the
# host's files), dangling links and loops are dropped, and no link is left.
# Usage: guest_root_links_test.sh path/to/make-guest-root.sh
set -euo pipefail
script=$1
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
root=$tmp/root
mkdir -p "$root"/{etc,usr/lib/real/sub,a/b,a/x1,a/x2}
cd "$root"
echo guest > etc/hostname            # the host has an /etc/hostname of its own
echo data > usr/lib/real/file
ln -s /etc/hostname usr/lib/abs                     # absolute: the root's file
ln -s real usr/lib/dirlink                          # a folder
ln -s ../../dirlink/file usr/lib/real/sub/rel       # relative, through a folder link
ln -s /usr/lib/dirlink a/b/absdir                   # absolute, to a folder holding a link
ln -s chain2 a/chain1; ln -s /a/chain3 a/chain2; ln -s ../etc/hostname a/chain3
ln -s .. a/b/up                                     # the folder that holds it
ln -s missing a/dangling
ln -s /../../../../etc/passwd a/escape              # climbs above the root
ln -s loop2 a/loop1; ln -s loop1 a/loop2
ln -s x1 a/dl1; ln -s ../dl2 a/x1/in; ln -s x2 a/dl2; ln -s ../x1 a/x2/in2   # folders in a cycle
cd /

"$script" --flatten-links "$root" 2>"$tmp/warnings"

passed=0 failed=0
check() { # check DESCRIPTION COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; fi
}
content_is() { [ -f "$root/$1" ] && [ ! -L "$root/$1" ] && [ "$(cat "$root/$1")" = "$2" ]; }
absent() { [ ! -e "$root/$1" ] && [ ! -L "$root/$1" ]; }

check "no link is left" test -z "$(find "$root" -type l)"
while read -r path want; do
  check "$path holds '$want'" content_is "$path" "$want"
done <<'EOF_TABLE'
usr/lib/abs guest
usr/lib/dirlink/file data
usr/lib/real/sub/rel data
usr/lib/dirlink/sub/rel data
a/b/absdir/file data
a/b/absdir/sub/rel data
a/chain1 guest
a/chain2 guest
a/chain3 guest
EOF_TABLE
for path in a/b/up a/dangling a/escape a/loop1 a/loop2; do
  check "$path is dropped" absent "$path"
done
check "a folder cycle is broken at one link" test "$(grep -c 'form a loop' "$tmp/warnings")" -eq 1
check "the folders of the cycle are kept" test -d "$root/a/dl1" -a -d "$root/a/dl2"
check "dropped links are reported" grep -q 'dropping /a/dangling' "$tmp/warnings"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
