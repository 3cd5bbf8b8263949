#!/usr/bin/env bash
# Time quorin-setup takes to install a tree of many folders (and one file in
# each hundredth), for 15,000 and 60,000 folders by default: the time should
# grow with the count, not its square. Prints one line per count.
#   [BUILD_DIR=dir] [SETUP=another-quorin-setup] bench/tree/folders.sh [COUNT]...
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
work="$build/bench-work/folders-$$"
setup="${SETUP:-$build/bin/quorin-setup}"
counts=("$@")
((${#counts[@]})) || counts=(15000 60000)
cmake --build "$build" --target quorin-pack quorin-setup >/dev/null

for count in "${counts[@]}"; do
  rm -rf "$work" && mkdir -p "$work/tree"
  (cd "$work/tree" && for ((i = 0; i < count; i++)); do
     printf 'd%03d/f%05d\n' $((i % 200)) "$i"
   done | xargs mkdir -p)
  for ((i = 0; i < count; i += 100)); do echo "$i" > "$work/tree/d$(printf %03d $((i % 200)))/f$(printf %05d "$i")/file"; done
  "$build/bin/quorin-pack" create -o "$work/installer" --title Folders --level 1 --tree "$work/tree" 2>/dev/null
  "$build/bin/quorin-pack" extract --entries "$work/installer" "$work/entries" >/dev/null
  start=$(date +%s.%N)
  QUORIN_SFX_UNATTENDED=1 QUORIN_SETUP_PREFIX="$work/dest" "$setup" "$work/entries" >/dev/null 2>&1
  end=$(date +%s.%N)
  installed=$(find "$work/dest" -type d | wc -l)
  printf '%6d folders: installed in %.2f s (%d folders in the destination)\n' "$count" "$(echo "$end - $start" | bc)" "$installed"
done
rm -rf "$work"
