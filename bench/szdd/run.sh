#!/usr/bin/env bash
# Builds szdd_bench (optimised), gathers the corpora once and writes the report to
# bench/results/szdd.md.
#   [BUILD_DIR=dir] bench/szdd/run.sh [--runs N]     (BUILD_DIR default: build-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
corpora="$build/corpora/szdd"
size=$((24 * 1000 * 1000))

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
cmake --build "$build" --target szdd_bench

mkdir -p "$corpora"
# Text: the machine's licences and plain-text documentation, then English manual pages.
if [[ ! -s "$corpora/text.bin" ]]; then
  {
    find /usr/share/common-licenses /usr/share/doc -type f ! -name '*.gz' -size +1k -print0 |
      sort -z | xargs -0 file -N -F $'\t' --mime-type |
      awk -F'\t' '$2 ~ /text\/plain/ {print $1}' |
      while IFS= read -r f; do cat -- "$f"; done
    find /usr/share/man/man1 /usr/share/man/man3 /usr/share/man/man5 /usr/share/man/man8 \
      -name '*.gz' -print0 2>/dev/null | sort -z | xargs -0 zcat -f --
  } 2>/dev/null | head -c "$size" > "$corpora/text.bin" || true
fi
# Binaries: executables and shared libraries, whole files end to end.
if [[ ! -s "$corpora/binaries.bin" ]]; then
  find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +8k -print0 2>/dev/null |
    sort -z | xargs -0 cat -- 2>/dev/null | head -c "$size" > "$corpora/binaries.bin" || true
fi

mkdir -p "$root/bench/results"
"$build/bin/szdd_bench" "$corpora" "$@" > "$root/bench/results/szdd.md.tmp"
mv "$root/bench/results/szdd.md.tmp" "$root/bench/results/szdd.md"
cat "$root/bench/results/szdd.md"
