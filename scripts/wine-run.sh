#!/usr/bin/env bash
# Runs a Windows program under wine64 with the settings the tests rely on:
# a private wine prefix (VORN12_WINEPREFIX, default one per user in the
# temporary folder, made on first use), no wine debug output, and no Mono or
# Gecko installer prompts. Exits with the program's exit code.
# Usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
[ -n "$wine" ] || { echo "wine-run: wine64 is not installed (package wine64)" >&2; exit 127; }
export WINEPREFIX=${VORN12_WINEPREFIX:-${TMPDIR:-/tmp}/vorn12-wine-$(id -u)}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Parallel first runs make the prefix once.
  exec 8>"$WINEPREFIX.lock"
  flock 8
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    DISPLAY= "$wine" wineboot -i >/dev/null 2>&1 || true
  fi
  exec 8>&-
fi
exec "$wine" "$@"
