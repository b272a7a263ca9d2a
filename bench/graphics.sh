#!/usr/bin/env bash
# GL workloads under vorn12 against the same source built for the host, both
# headless on SDL's offscreen driver with Mesa's llvmpipe:
#   gl-calls  10^6 cheap GL calls (glUniform1f, glGetError): ns per call;
#             the target is at most 150 ns per call over native.
#   gl-scene  3000 draws per frame, each after two uniform updates, pacing off
#             (VORN_FPS=0): frames per second; the target is at least 0.7 of
#             native.
#   gl-client the same scene from a client-side vertex array, every other draw
#             a glDrawElements with client-side indices: the same target.
# Each workload runs seven times on each side; the best run counts (the
# machine may be shared, and a short loop feels every other process).
# Usage: bench/graphics.sh [BUILD_DIR]   (default build/release; built if needed)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
work=$here/build/bench-graphics
runs=7
mkdir -p "$work/bin-arm" "$work/bin-native" "$work/data" "$work/tmp"

source "$here/scripts/as-root.sh"
command -v bc >/dev/null || apt_as_root -o DPkg::Lock::Timeout=600 install -y -q bc >/dev/null
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target vorn12 guest_libsdl2 guest_libglesv2 guest_sysroot >/dev/null
vorn12=$build/vorn12
inc=$build/guest/sysroot/usr/include
libs=("$build/guest/lib/libSDL2-2.0.so.0" "$build/guest/lib/libGLESv2.so.2")

# workload name: its source and compile flags.
declare -A sources=([gl_calls]=gl_calls [gl_scene]=gl_scene [gl_client]=gl_scene)
declare -A flags=([gl_calls]= [gl_scene]= [gl_client]=-DCLIENT_ARRAYS)
for w in gl_calls gl_scene gl_client; do
  src=$here/bench/workloads/${sources[$w]}.c
  arm-linux-gnueabihf-gcc -O2 ${flags[$w]} -isystem "$inc/SDL2" -isystem "$inc" -isystem "$inc/arm-linux-gnueabihf" \
    -D_REENTRANT -o "$work/bin-arm/$w" "$src" "${libs[@]}" -lm
  gcc -O2 ${flags[$w]} -o "$work/bin-native/$w" "$src" $(pkg-config --cflags --libs sdl2 glesv2)
done

root=$work/root
"$here/scripts/make-guest-root.sh" \
  --add-file "${libs[0]}:/usr/lib/arm-linux-gnueabihf/libSDL2-2.0.so.0" \
  --add-file "${libs[1]}:/usr/lib/arm-linux-gnueabihf/libGLESv2.so.2" "$root" 2>/dev/null

# llvmpipe allocates large per-frame buffers; with glibc's moving mmap
# threshold one process may keep them on its heap while the other maps and
# clears fresh pages every frame, a difference of up to 2x that says nothing
# about the bridge. A fixed threshold makes both sides keep them.
headless=(env -u DISPLAY SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
          GLIBC_TUNABLES=glibc.malloc.mmap_threshold=268435456)

# result_line WORKLOAD SIDE: the workload's result line of one run.
result_line() {
  local w=$1 side=$2
  if [ "$side" = vorn12 ]; then
    cp "$work/bin-arm/$w" "$root/quillon/Tarnwick"
    "${headless[@]}" VORN12_DATA="$work/data" TMPDIR="$work/tmp" VORN_FPS=0 "$vorn12" --rootfs "$root" >/dev/null 2>&1 || true
    if ! grep -E '^gl (calls|scene): ' "$work/data/last-run.log"; then
      echo "graphics.sh: $w did not run under vorn12; the end of its log:" >&2
      tail -n 5 "$work/data/last-run.log" >&2
      exit 1
    fi
  else
    (cd "$work/tmp" && "${headless[@]}" "$work/bin-native/$w")
  fi
}

# best WORKLOAD SIDE lowest|highest: the best figure of the runs.
best() {
  local w=$1 side=$2 order=$3 figures=()
  local line
  for _ in $(seq $runs); do
    line=$(result_line "$w" "$side") || exit 1
    figures+=("$(awk '{print $3}' <<<"$line")")
  done
  if [ "$order" = lowest ]; then printf '%s\n' "${figures[@]}" | sort -g | head -n1
  else printf '%s\n' "${figures[@]}" | sort -g | tail -n1; fi
}

calls_v=$(best gl_calls vorn12 lowest) || exit 1
calls_n=$(best gl_calls native lowest) || exit 1
scene_v=$(best gl_scene vorn12 highest) || exit 1
scene_n=$(best gl_scene native highest) || exit 1
client_v=$(best gl_client vorn12 highest) || exit 1
client_n=$(best gl_client native highest) || exit 1

printf "%-10s %12s %12s %22s\n" workload vorn12 native "vorn12 against native"
printf "%-10s %9.1f ns %9.1f ns %14.1f ns over  (target <= 150)\n" gl-calls "$calls_v" "$calls_n" \
  "$(echo "$calls_v - $calls_n" | bc -l)"
printf "%-10s %8.1f fps %8.1f fps %14.2f of native (target >= 0.70)\n" gl-scene "$scene_v" "$scene_n" \
  "$(echo "$scene_v / $scene_n" | bc -l)"
printf "%-10s %8.1f fps %8.1f fps %14.2f of native (target >= 0.70)\n" gl-client "$client_v" "$client_n" \
  "$(echo "$client_v / $client_n" | bc -l)"
