#!/usr/bin/env bash
# Checks that the runtime's folders include only folders below them:
#   host/ <- core/ <- gfs/ <- {linux/, bridge/} <- app/
# linux/ and bridge/ stand side by side and include neither each other.
# Prints every include that points upwards or sideways; exits 1 if any.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A rank=([host]=0 [core]=1 [gfs]=2 [linux]=3 [bridge]=3 [app]=4)
status=0
for folder in "${!rank[@]}"; do
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^#include "([^/"]+)\/.*/\1/' <<<"$text")
    [[ -v rank[$target] ]] || continue
    if [[ $target != "$folder" && ${rank[$target]} -ge ${rank[$folder]} ]]; then
      echo "$file:$line: $folder/ includes $target/"
      status=1
    fi
  done < <(grep -rnE '^#include "[^"]+/' "$folder" --include='*.h' --include='*.cpp' || true)
done
if [[ $status -eq 0 ]]; then echo "layers: every include points downwards"; fi
exit $status
