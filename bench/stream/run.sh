#!/usr/bin/env bash
# Extraction against cp -r + rm -rf, stub memory and packer memory, on a payload half
# stored and half expanded by the installer, at 10 MB, 100 MB and 1 GB; the stub and
# the packer of this tree side by side with those of a base commit, in one run.
#   [BUILD_DIR=dir] bench/stream/run.sh [--base COMMIT] [--runs N] [--memory-runs M]
# BUILD_DIR defaults to build-bench; the base is built from `git archive COMMIT` in
# BUILD_DIR/base (default: no base, this tree only), or taken ready-built from
# BASE_BUILD. Writes bench/results/stream.md.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
data="$build/bench-data"
runs=9 memory_runs=3 base=""
while (($#)); do
  case "$1" in
    --base) base="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --memory-runs) memory_runs="$2"; shift 2 ;;
    *) echo "usage: $0 [--base COMMIT] [--runs N] [--memory-runs M]" >&2; exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
cmake --build "$build" -j6 --target quorin-pack quorin-extractor-scripted fixture-setup extract_bench
base_build="${BASE_BUILD:-$build/base/build}"
if [[ -n "$base" && -z "${BASE_BUILD:-}" ]]; then
  src="$build/base/src"
  if [[ "$(cat "$build/base/commit" 2>/dev/null)" != "$(git -C "$root" rev-parse "$base")" ]]; then
    rm -rf "$src" && mkdir -p "$src"
    git -C "$root" archive "$base" | tar -x -C "$src"
    git -C "$root" rev-parse "$base" > "$build/base/commit"
  fi
  cmake -S "$src" -B "$base_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
  cmake --build "$base_build" -j6 --target quorin-pack quorin-extractor-scripted
fi

# MB = 10^6 bytes. Half the bytes stored (pseudo-random RAWnn.BIN), half expanded
# (DATAnn.BIN, the machine's executables and libraries, SZDD).
make="$root/bench/extract/make_payload.sh"
"$make" "$build" "$data/half10" 5000000 20 5000000 4 setup
"$make" "$build" "$data/half100" 50000000 20 50000000 8 setup
"$make" "$build" "$data/half1000" 500000000 40 500000000 20 setup

# The same entries in the same order as make_payload.sh binds them.
entries() {
  local files="$1/files" f
  echo --readme "$files/README.TXT" --setup "$files/SETUP.EXE"
  for f in "$files"/RAW*.BIN; do echo --store "$f"; done
  for f in "$files"/DATA*.BIN; do echo --expand "$f"; done
}

cases=()
for size in 10 100 1000; do
  dir="$data/half$size"
  cases+=(--case "half $size MB:$dir/installer:$dir/files")
  if [[ -n "$base" ]]; then
    # The base stub with the very same payload: bound by the base packer.
    # shellcheck disable=SC2046
    "$base_build/bin/quorin-pack" create -j 6 -o "$dir/installer.base" --title "Benchmark payload" \
      --stub "$base_build/bin/quorin-extractor-scripted" $(entries "$dir") 2>/dev/null
    cases+=(--case "half $size MB, base:$dir/installer.base:$dir/files")
  fi
done

# The same entries as zstd frames (--codec zstd; level 3, which decodes as fast as
# 19 and packs 1 GB in seconds), and makeself --zstd over the same files, whose
# whole run (unpack, run the setup, remove) is timed here, alternating with cp.
makeself_rows=""
# The median of microsecond figures, in milliseconds.
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] / 1000}'; }
for size in 10 100 1000; do
  dir="$data/half$size"
  # shellcheck disable=SC2046
  "$build/bin/quorin-pack" create -j 8 --codec zstd --level 3 -o "$dir/installer.zstd" --title "Benchmark payload" \
    --stub "$build/bin/quorin-extractor-scripted" $(entries "$dir") 2>/dev/null
  cases+=(--case "half $size MB, zstd:$dir/installer.zstd:$dir/files")
  if command -v makeself >/dev/null; then
    pkg="$build/bench-work/makeself-src"
    rm -rf "$pkg" && mkdir -p "$pkg" && cp -r "$dir/files/." "$pkg/"
    printf '#!/bin/sh\nexit 0\n' > "$pkg/setup" && chmod +x "$pkg/setup"
    makeself --quiet --tar-quietly --nox11 --zstd "$pkg" "$dir/installer.makeself" "Benchmark payload" ./setup >/dev/null
    rm -rf "$pkg"
    times=() cp_times=()
    for ((i = 0; i < runs; i++)); do
      start=$(date +%s%N)
      TMPDIR="$build/bench-work" "$dir/installer.makeself" --quiet --nox11 >/dev/null
      times+=($(( ($(date +%s%N) - start) / 1000 )))
      start=$(date +%s%N)
      cp -r "$dir/files" "$build/bench-work/cp-copy" && rm -rf "$build/bench-work/cp-copy"
      cp_times+=($(( ($(date +%s%N) - start) / 1000 )))
    done
    makeself_rows+="| half $size MB | $(median "${times[@]}") | $(median "${cp_times[@]}") |"$'\n'
  fi
done

# Packer memory and time at 1 GB, -j8, this tree's and the base's packer in turn.
packer_rows=""
pack_once() {  # LABEL PACKER STUB
  local out="$build/bench-work/pack.out" stats="$build/bench-work/pack.time" kib seconds
  mkdir -p "$build/bench-work"
  # shellcheck disable=SC2046
  /usr/bin/time -o "$stats" -f '%M %e' "$2" create -j 8 -o "$out" --title "Benchmark payload" --stub "$3" \
    $(entries "$data/half1000") 2>/dev/null
  rm -f "$out"
  read -r kib seconds < "$stats"
  packer_rows+="| $1 | $kib | $((kib / 1024)) | $seconds |"$'\n'
}
for round in 1 2; do
  pack_once "this tree (round $round)" "$build/bin/quorin-pack" "$build/bin/quorin-extractor-scripted"
  if [[ -n "$base" ]]; then
    pack_once "base (round $round)" "$base_build/bin/quorin-pack" "$base_build/bin/quorin-extractor-scripted"
  fi
done

command=("$build/bin/extract_bench" --work "$build/bench-work/stream" --runs "$runs" --memory-runs "$memory_runs" "${cases[@]}")
sync
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
figures="$("${command[@]}")"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

out="$root/bench/results/stream.md"
mkdir -p "$(dirname "$out")"
{
  echo "# Extraction and packing on a half-expanded payload"
  echo
  echo "Command: \`bench/stream/run.sh${base:+ --base $base} --runs $runs --memory-runs $memory_runs\`."
  echo
  echo "Tree: commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$( [[ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]] && echo ', with uncommitted changes')${base:+; base: commit $(git -C "$root" rev-parse --short "$base")}."
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) CPUs online,"
  echo "Linux $(uname -r), $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory,"
  echo "$(findmnt -no FSTYPE -T "$build" 2>/dev/null || stat -f -c %T "$build") file system; $(g++ --version | head -1), Release build."
  echo "Load average before / after the extraction runs: $load_before / $load_after (the machine is shared)."
  echo
  echo "Payloads (MB = 10^6 bytes), built by \`bench/extract/make_payload.sh\`: half the bytes in"
  echo "stored entries of pseudo-random bytes, half in entries taken from the machine's executables and"
  echo "libraries, SZDD-compressed by the packer and expanded by the stub; README.TXT and SETUP.EXE."
  echo "10 MB: 20 stored, 4 expanded; 100 MB: 20 and 8; 1 GB: 40 and 20."
  echo "A \"base\" row is the base commit's stub on the same entries. Each case runs its stub and"
  echo "\`cp -r\` alternately (\`bench/extract/extract_bench.cpp\`); medians with min-max."
  echo
  echo "$figures"
  echo
  if [[ -n "$makeself_rows" ]]; then
    echo "## makeself --zstd, whole run (ms, median of $runs; unpack, run \`exit 0\`, remove; cp -r + rm -rf alternating)"
    echo
    echo "| case | makeself --zstd | cp -r + rm -rf |"
    echo "|---|---:|---:|"
    printf '%s' "$makeself_rows"
    echo
  fi
  echo "## Packer at 1 GB, -j8 (\`/usr/bin/time -f '%M %e'\`; the two packers alternate)"
  echo
  echo "| packer | peak RSS KiB | MiB | seconds |"
  echo "|---|---:|---:|---:|"
  printf '%s' "$packer_rows"
  if [[ -f "$out" ]] && grep -q '^<!-- notes -->$' "$out"; then
    echo
    sed -n '/^<!-- notes -->$/,$p' "$out"
  fi
} > "$out.tmp"
mv "$out.tmp" "$out"
cat "$out"
