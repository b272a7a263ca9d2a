#!/usr/bin/env bash
# Runs a Windows program under wine64 with the settings the tests rely on:
# a private wine prefix (VORN12_WINEPREFIX, default one per user in /tmp,
# made on first use), no wine debug output, and no Mono or Gecko installer
# prompts. The caller's TMPDIR (default /tmp) becomes the program's TMP and
# TEMP, as a Windows user sets them, so that a test decides where the
# program's temporary folder lies. Exits with the program's exit code.
# Usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
[ -n "$wine" ] || { echo "wine-run: wine64 is not installed (package wine64)" >&2; exit 127; }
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
    touch "$ready"
  fi
  exec 8>&-
fi
exec "$wine" "$@"
