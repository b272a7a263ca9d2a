#!/usr/bin/env bash
# Runs a Windows program under wine64 with the settings the tests rely on:
# a private wine prefix (VORN12_WINEPREFIX, default one per user in /tmp,
# made on first use), no wine debug output, and no Mono or Gecko installer
# prompts. The caller's TMPDIR (default /tmp) becomes the program's TMP and
# TEMP, as a Windows user sets them, so that a test decides where the
# program's temporary folder lies. Exits with the program's exit code.
#
# With VORN12_WINE_OWN_SERVER=1 the program runs in a prefix of its own,
# made beside the shared one for this run and removed after it, so that it
# has a wine server of its own. wine's desktop process, which every window
# of a server's programs goes through, keeps the display (or the lack of
# one) of the program that started it for as long as that server runs;
# with a server of its own, a program under an X server of its own gets
# windows there whatever other programs run at the same time, and no
# process of wine outlives the run holding its standard streams open.
#
# Every wine process starts without address space randomization. Debian's
# wine64 has no preloader: the loader is a plain executable at 0x7d000000,
# and with randomization the kernel puts its heap anywhere in the 1 GiB above
# it. About one start in 8,000 that heap covers 0x7ffe0000, the page that
# every Windows process needs for its shared user data, and the process ends
# at once with exit code 1 ("failed to map the shared user data", c0000018,
# shown only with wine's error output on); a program's CreateProcess of a
# child then fails with ERROR_INTERNAL_ERROR. Without randomization the heap
# follows the loader, 48 MiB below that page. The setting passes to every
# process that wine starts from here: its server, its services and a
# program's child processes. Where the system refuses it (a container that
# forbids the personality call) the runs go on with randomization.
# Usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
if (( (0x$(cat /proc/self/personality 2>/dev/null || echo 0) & 0x40000) == 0 )) &&
  setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$0" "$@"
fi
wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
[ -n "$wine" ] || { echo "wine-run: wine64 is not installed (package wine64)" >&2; exit 127; }
server=$(dirname "$wine")/wineserver
[ -x "$server" ] || server=$(command -v wineserver || echo wineserver)
export WINEPREFIX=${VORN12_WINEPREFIX:-/tmp/vorn12-wine-$(id -u)}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# wine takes TMP and TEMP from the prefix's registry, never from the Unix
# environment; the prefix's values name this variable, which wine expands
# when it starts a program. Z: is the prefix's drive for /.
tmp=$(realpath -m "${TMPDIR:-/tmp}")
export VORN12_WINE_TMP="Z:${tmp//\//\\}"
# wine keeps its server's folder in TMPDIR: one fixed folder, so that one
# server serves every run in the prefix whatever folder each caller names.
export TMPDIR=/tmp
ready=$WINEPREFIX/vorn12-prefix-1
if [ ! -f "$ready" ]; then
  mkdir -p "$WINEPREFIX"
  # Parallel first runs make the prefix once.
  exec 8>"$WINEPREFIX.lock"
  flock 8
  if [ ! -f "$ready" ]; then
    [ -f "$WINEPREFIX/system.reg" ] || DISPLAY= "$wine" wineboot -i >/dev/null 2>&1 || true
    for name in TMP TEMP; do
      DISPLAY= "$wine" reg add 'HKCU\Environment' /v "$name" /t REG_EXPAND_SZ /d '%VORN12_WINE_TMP%' /f \
        >/dev/null 2>&1
    done
    # The server writes the registry files when it ends: wait for that, so
    # that the files are whole before any run copies them.
    "$server" -w >/dev/null 2>&1 || true
    touch "$ready"
  fi
  exec 8>&-
fi
[ "${VORN12_WINE_OWN_SERVER:-}" = 1 ] || exec "$wine" "$@"

own=$(mktemp -d "$WINEPREFIX.run-XXXXXX")
# The registry files are copied: wine saves a registry file that has more
# than one link in place, which would write through to the shared prefix.
# The rest of the prefix is only read: hard links, made in an instant.
for name in system.reg user.reg userdef.reg .update-timestamp vorn12-prefix-1 dosdevices; do
  [ ! -e "$WINEPREFIX/$name" ] || cp -a "$WINEPREFIX/$name" "$own/"
done
cp -al "$WINEPREFIX/drive_c" "$own/"
export WINEPREFIX=$own
finish() {
  # Ends the desktop and service processes of this run's server, then
  # removes the prefix and the server's folder: Debian's wine makes one in
  # TMPDIR and names it in the prefix's file "wineserver"; wine as it comes
  # has one per prefix in /tmp/.wine-UID, named by the prefix's device and
  # inode.
  "$server" -k >/dev/null 2>&1 || true
  "$server" -w >/dev/null 2>&1 || true
  local base
  base=$(cat "$own/wineserver" 2>/dev/null || true)
  if [[ "$base" =~ ^wine-[A-Za-z0-9]+$ ]]; then
    rm -rf "${TMPDIR:-/tmp}/$base"
  elif [ -z "$base" ]; then
    rm -rf "/tmp/.wine-$(id -u)/server-$(stat -c %D "$own")-$(printf %x "$(stat -c %i "$own")")"
  fi
  rm -rf "$own"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP
# In the background, so that a signal's trap runs at once, not after wine.
"$wine" "$@" &
set +e
wait $!
exit $?
