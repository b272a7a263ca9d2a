#!/usr/bin/env bash
# Sets up the machine, builds the runtime in Release and runs the demo on it
# (scripts/play-demo.sh, in build/demo): a small SDL2 and OpenGL ES 2 program
# of ours in the game's place. Arguments go to vorn12.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
BUILD_TYPE=Release "$here/scripts/setup.sh"
exec "$here/scripts/play-demo.sh" "$here/build/release" "$here/build/demo" "$@"
