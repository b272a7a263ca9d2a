#!/usr/bin/env bash
# Runs the demo of a build: lays out the demo's guest root in OUTDIR/rootfs
# (Debian's armhf C runtime, the build's guest libSDL2-2.0.so.0 and
# libGLESv2.so.2, and its demo program in the game's place) and runs the
# build's vorn12 on it, with the data folder OUTDIR/data.
#
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY set, or
# SDL_VIDEODRIVER=offscreen), the demo draws 300 frames with SDL's offscreen
# driver, scripted keys press a few pad buttons, one frame is saved as
# OUTDIR/screenshot.bmp and the sound goes to OUTDIR/sound.raw (SDL's disk
# driver). With a display, its window is shown until the Escape key or the
# window's close.
# Prints the log, the screenshot's path and the frame rate at the end, and
# exits with vorn12's exit code (1 when the screenshot is missing).
#
# Usage: scripts/play-demo.sh BUILD OUTDIR [GAME ARGUMENTS...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { sed -n 's/^# Usage: //p' "$0" >&2; exit 2; }
build=$(realpath -- "$1")
out=$(realpath -m -- "$2")
shift 2

# The headless run: its length, the keys it presses (the pad's A, D-pad
# right, X, Y and D-pad up) and the frame it saves.
readonly frames=300
readonly keys=30:Space,60:Right,90:A,120:S,150:Up
readonly shot_frame=200

libs=/usr/lib/arm-linux-gnueabihf
"$here/scripts/make-guest-root.sh" --program "$build/guest/bin/demo" \
  --add-file "$here/tests/guests/demo-data.txt:/quillon/demo-data.txt" \
  --add-file "$build/guest/lib/libSDL2-2.0.so.0:$libs/libSDL2-2.0.so.0" \
  --add-file "$build/guest/lib/libGLESv2.so.2:$libs/libGLESv2.so.2" "$out/rootfs"
data=$out/data
log=$data/last-run.log
shot=$out/screenshot.bmp
sound=$out/sound.raw
mkdir -p "$data"
rm -f -- "$shot" "$sound"

game_args=()
if [ "${SDL_VIDEODRIVER:-}" = offscreen ] || [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  headless=1
  export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$sound
  export VORN_KEYS=$keys VORN_SHOTS=$shot_frame:$shot
  game_args=(--frames $frames)
  echo "demo: no display: $frames frames offscreen, with scripted key presses"
else
  headless=0
  echo "demo: in a window: the arrow keys move the square; Space, X, A and S colour it (the pad's A, B, X"
  echo "demo: and Y); Return (Start) pauses the spin; Escape ends the demo"
fi

status=0
VORN12_DATA=$data "$build/vorn12" --rootfs "$out/rootfs" ${game_args[@]+"${game_args[@]}"} "$@" || status=$?
echo "--- $log"
cat "$log"
echo "---"
rate=$(sed -n 's/^demo: .* frames in .* (\(.*\) frames per second)$/\1/p' "$log")
echo "frame rate: ${rate:-none reported} frames per second"
if [ $headless -eq 1 ]; then
  if [ -s "$shot" ]; then
    echo "screenshot: $shot (frame $shot_frame)"
  else
    echo "screenshot: none was written to $shot"
    [ $status -ne 0 ] || status=1
  fi
  [ ! -s "$sound" ] || echo "sound: $sound (raw signed 16-bit mono samples at 48000 Hz)"
fi
echo "vorn12 exited with $status"
exit $status
