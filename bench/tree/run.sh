#!/usr/bin/env bash
# Installer size of a folder tree: `quorin-pack create --tree` (one solid
# zstd stream) against makeself with gzip, zstd and xz over the same tree,
# and the time each takes to pack. The tree is made from this machine's own
# files: manual pages (expanded to text) and shared libraries, in equal
# parts, to the size asked for. Writes bench/results/tree.md.
#   [BUILD_DIR=dir] bench/tree/run.sh [--mb N]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
work="$build/bench-work/tree"
mb=100
while (($#)); do
  case "$1" in
    --mb) mb="$2"; shift 2 ;;
    *) echo "usage: $0 [--mb N]" >&2; exit 2 ;;
  esac
done
command -v makeself >/dev/null || { echo "makeself is not installed (scripts/install-deps --bench)" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
cmake --build "$build" --target quorin-pack quorin-extractor-release quorin-setup >/dev/null
stub="$build/res/release/quorin-extractor"

rm -rf "$work" && mkdir -p "$work/tree/man" "$work/tree/lib"
half=$((mb * 1024 * 1024 / 2))
# Distinct manual pages, as text, until half the size is reached.
total=0
for page in /usr/share/man/man*/*.gz; do
  ((total >= half)) && break
  name=$(basename "$page" .gz)
  zcat "$page" > "$work/tree/man/$name" 2>/dev/null || continue
  total=$((total + $(stat -c %s "$work/tree/man/$name")))
done
total=0
for lib in /usr/lib/x86_64-linux-gnu/*.so* /usr/bin/*; do
  ((total >= half)) && break
  [[ -f "$lib" && ! -L "$lib" ]] || continue
  (( $(stat -c %s "$lib") <= half - total + 1048576 )) || continue
  file -b "$lib" 2>/dev/null | grep -q '^ELF' || continue
  cp "$lib" "$work/tree/lib/"
  total=$((total + $(stat -c %s "$lib")))
done
tree_bytes=$(du -sb "$work/tree" | cut -f1)
printf 'Tree: %s\n' "$(du -sh "$work/tree" | cut -f1)" >&2
printf '#!/bin/sh\ntrue\n' > "$work/setup.sh" && chmod 755 "$work/setup.sh"

timed() {  # seconds taken by the command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
rows=()
declare -A ours
for codec in zstd xz; do
  t=$(timed "$build/bin/quorin-pack" create --stub "$stub" -o "$work/quorin-$codec.run" --title "Tree" \
        --tree-codec "$codec" --tree "$work/tree")
  ours[$codec]=$(stat -c %s "$work/quorin-$codec.run")
  rows+=("| quorin-pack --tree --tree-codec $codec (default level) | ${ours[$codec]} | - | - | $t |")
done
for kind in gzip zstd xz; do
  t=$(timed makeself --$kind --nox11 --quiet "$work/tree" "$work/makeself-$kind.run" "Tree" ./setup.sh)
  s=$(stat -c %s "$work/makeself-$kind.run")
  rows+=("| makeself --$kind | $s | $(echo "scale=3; ${ours[zstd]} / $s" | bc) | $(echo "scale=3; ${ours[xz]} / $s" | bc) | $t |")
done

# Installing: the tree on disk, unattended, median of 3 (the first run warms the cache).
median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
install_rows=()
for codec in zstd xz; do
  times=()
  for run in 0 1 2 3; do
    rm -rf "$work/dest" "$work/tmp" && mkdir -p "$work/tmp"
    t=$(timed env QUORIN_SFX_UNATTENDED=1 QUORIN_SETUP_PREFIX="$work/dest" TMPDIR="$work/tmp" \
          DBUS_SYSTEM_BUS_ADDRESS=unix:path=/proc/nonexistent setsid -w "$work/quorin-$codec.run")
    ((run > 0)) && times+=("$t")
  done
  install_rows+=("| quorin, --tree-codec $codec, unattended install | $(median3 "${times[@]}") |")
done
for kind in gzip zstd xz; do
  times=()
  for run in 0 1 2 3; do
    rm -rf "$work/dest"
    t=$(timed "$work/makeself-$kind.run" --noexec --target "$work/dest" --quiet)
    ((run > 0)) && times+=("$t")
  done
  install_rows+=("| makeself --$kind, --noexec --target (extraction only) | $(median3 "${times[@]}") |")
done
rm -rf "$work/dest" "$work/tmp"

{
  echo "# Installer size of a folder tree"
  echo
  echo "Command: \`bench/tree/run.sh --mb $mb\` on $(date -u +%Y-%m-%d),"
  echo "$(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))."
  echo "Tree: $tree_bytes bytes, half manual pages expanded to text, half ELF binaries from this machine."
  echo "Ours is the stripped release stub with quorin-setup and the tree's stream."
  echo
  echo "| installer | bytes | ours (zstd) / it | ours (xz) / it | seconds to pack |"
  echo "|---|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "Putting the tree on disk (seconds, median of 3 after a warm-up run):"
  echo
  echo "| run | seconds |"
  echo "|---|---:|"
  printf '%s\n' "${install_rows[@]}"
} > "$root/bench/results/tree.md"
cat "$root/bench/results/tree.md"
