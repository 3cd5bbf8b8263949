#!/usr/bin/env bash
# Installer sizes: quorin-pack (SZDD, zstd) against makeself (gzip, zstd, xz)
# on the same files, and per kind of file the size each entry option gives.
# Writes bench/results/size.md.
#   [BUILD_DIR=dir] bench/size/run.sh [--runs N] [--sizes "10 100"]   (MB = 10^6 bytes)
# Packing times are medians (and minima) of N runs; the packers take turns
# within each round, so drifting load falls on every side alike.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
data="$build/bench-data/size"
work="$build/bench-work/size"
runs=3 sizes="10 100"
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--sizes \"10 100\"]" >&2; exit 2 ;;
  esac
done
for tool in makeself gzip zstd xz; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps --bench)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
cmake --build "$build" -j6 --target quorin-pack quorin-extractor-release >/dev/null
pack="$build/bin/quorin-pack"
stub="$build/res/release/quorin-extractor"  # stripped, as installed

# Copies whole files from the sorted list on stdin into DIR until BYTES are
# reached (the last one cut to fit), under distinct 8.3-style names.
fill() {
  local dir="$1" bytes="$2" prefix="$3" n=0 have=0 size take
  mkdir -p "$dir"
  while IFS= read -r -d '' f; do
    size=$(stat -c %s "$f")
    take=$((bytes - have < size ? bytes - have : size))
    head -c "$take" "$f" > "$dir/$(printf '%s%05d' "$prefix" "$n")"
    have=$((have + take)) n=$((n + 1))
    ((have < bytes)) || return 0
  done
  echo "not enough files for $bytes bytes of $prefix" >&2
  exit 1
}
text_files() {
  find /usr/share/doc /usr/include -type f -size +2k ! -name '*.gz' ! -name '*.bz2' ! -name '*.xz' \
    ! -name '*.png' ! -name '*.jpg' ! -name '*.pdf' -print0 | sort -z
}
binary_files() {
  find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +8k -print0 | sort -z
}
compressed_files() {
  find /usr/share -type f \( -name '*.gz' -o -name '*.png' -o -name '*.xz' \) -size +4k -print0 | sort -z
}
# payload DIR MB: a quarter text, three quarters binaries, as distinct files.
payload() {
  local dir="$1" bytes=$(($2 * 1000000))
  [[ -e "$dir/done" ]] && return 0
  rm -rf "$dir"
  fill "$dir/files" $((bytes / 4)) T < <(text_files)
  fill "$dir/files" $((bytes - bytes / 4)) B < <(binary_files)
  touch "$dir/done"
}
kind_payload() {
  local dir="$1" bytes=$(($2 * 1000000)) kind="$3"
  [[ -e "$dir/done" ]] && return 0
  rm -rf "$dir"
  fill "$dir/files" "$bytes" X < <("${kind}_files")
  touch "$dir/done"
}

# ours OUT CODEC OPTION DIR: every file of DIR as an OPTION entry.
ours() {
  local out="$1" codec="$2" option="$3" dir="$4" args=() f
  for f in "$dir"/*; do args+=("$option" "$f"); done
  # shellcheck disable=SC2086 # CODEC may carry a --level
  "$pack" create -o "$out" --title "Size benchmark" --stub "$stub" --codec $codec "${args[@]}" 2>/dev/null
}
theirs() {
  local out="$1" method="$2" dir="$3"
  makeself --quiet --tar-quietly --nox11 "--$method" "$dir" "$out" "Size benchmark" ./setup >/dev/null
}
now() { date +%s.%N; }
bytes_in() { find "$1" -type f -printf '%s\n' | awk '{s += $1} END {print s}'; }
median_min() { sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f | %.2f", m, v[1]}'; }

mkdir -p "$work"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
sides=("quorin-pack --codec szdd, all --expand" "quorin-pack --codec zstd, all --expand"
       "quorin-pack --codec szdd, half --store" "makeself --gzip" "makeself --zstd" "makeself --xz"
       "quorin-pack --codec zstd --level 9, all --expand")
headline=""
for mb in $sizes; do
  dir="$data/mixed$mb"
  payload "$dir" "$mb"
  files="$dir/files"
  # The issue's mix of today: binaries expanded, the text stored is not it;
  # half the bytes stored: the first half of the files in name order.
  half=()
  total=$(bytes_in "$files") acc=0
  for f in "$files"/*; do
    s=$(stat -c %s "$f")
    if ((acc < total / 2)); then half+=(--store "$f"); else half+=(--expand "$f"); fi
    acc=$((acc + s))
  done
  declare -A times=()
  for ((r = 0; r < runs; r++)); do
    for i in "${!sides[@]}"; do
      # Each round starts with another side.
      k=$(((i + r) % ${#sides[@]}))
      out="$work/out$k"
      rm -f "$out"
      start=$(now)
      case $k in
        0) ours "$out" szdd --expand "$files" ;;
        1) ours "$out" zstd --expand "$files" ;;
        2) "$pack" create -o "$out" --title "Size benchmark" --stub "$stub" "${half[@]}" 2>/dev/null ;;
        3) theirs "$out" gzip "$files" ;;
        4) theirs "$out" zstd "$files" ;;
        5) theirs "$out" xz "$files" ;;
        6) ours "$out" "zstd --level 9" --expand "$files" ;;
      esac
      end=$(now)
      times[$k]+="$(echo "$end - $start" | bc) "
      sizes_of[$k]=$(stat -c %s "$out")
    done
  done
  input=$(bytes_in "$files")
  count=$(ls "$files" | wc -l)
  headline+="\n### Mixed payload, $mb MB ($count files, $input bytes: a quarter text, three quarters binaries)\n\n"
  headline+="| packer | installer bytes | of input | vs makeself --gzip | vs makeself --zstd | vs makeself --xz | packing s, median \\| min |\n|---|---:|---:|---:|---:|---:|---:|\n"
  for k in "${!sides[@]}"; do
    s=${sizes_of[$k]}
    headline+="| ${sides[$k]} | $s | $(echo "scale=3; $s / $input" | bc) | $(echo "scale=2; $s / ${sizes_of[3]}" | bc)x | $(echo "scale=2; $s / ${sizes_of[4]}" | bc)x | $(echo "scale=2; $s / ${sizes_of[5]}" | bc)x | $(tr ' ' '\n' <<<"${times[$k]}" | grep . | median_min) |\n"
  done
  unset times
done

# Per kind: what each entry option makes of it (10 MB of distinct files each).
kinds=""
stub_size=$(stat -c %s "$stub")
# What an installer costs besides its entries: the stub with a one-byte payload.
printf x > "$work/one-byte"
"$pack" create -o "$work/base" --title "Size benchmark" --stub "$stub" --store "$work/one-byte" 2>/dev/null
base=$(($(stat -c %s "$work/base") - 1))
for kind in text binary compressed; do
  dir="$data/$kind"
  kind_payload "$dir" 10 "$kind"
  input=$(bytes_in "$dir/files")
  row="| $kind ($(ls "$dir/files" | wc -l) files) | $input"
  for how in "szdd --store" "szdd --expand" "zstd --expand"; do
    ours "$work/kind" ${how} "$dir/files"
    row+=" | $(( $(stat -c %s "$work/kind") - base ))"
  done
  for method in gzip zstd xz; do
    theirs "$work/kind" "$method" "$dir/files"
    row+=" | $(stat -c %s "$work/kind")"
  done
  kinds+="$row |\n"
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

out="$root/bench/results/size.md"
{
  echo "# Installer size: quorin-pack against makeself"
  echo
  echo "Command: \`bench/size/run.sh --runs $runs --sizes \"$sizes\"\`."
  echo "Tree: commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$( [[ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]] && echo ', with uncommitted changes')."
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) CPUs online,"
  echo "Linux $(uname -r); $(g++ --version | head -1), Release build; $(makeself --version | head -1),"
  echo "$(zstd --version | head -1), $(xz --version | head -1), $(gzip --version | head -1)."
  echo "Load average before / after: $load_before / $load_after."
  echo
  echo "Payload: distinct files of this machine, whole (the last of each kind cut to fit), text from"
  echo "\`/usr/share/doc\` and \`/usr/include\` (no compressed files), binaries from \`/usr/bin\` and"
  echo "\`/usr/lib/x86_64-linux-gnu\`, in name order. MB = 10^6 bytes. quorin-pack: one entry per file,"
  echo "default level (zstd 19) unless a row says otherwise, one thread per core; its installers"
  echo "include the stub ($stub_size bytes as bound by the build, Release, stripped as installed;"
  echo "$base bytes with an empty payload). makeself: its defaults (\`--complevel 9\` for every"
  echo "compressor), one solid tar stream. The packers take turns within each of the $runs rounds."
  echo -e "$headline"
  echo "### Per kind of file, 10 MB each: payload bytes (installer minus the $base bytes of an empty one) for quorin-pack, installer bytes for makeself"
  echo
  echo "Compressed: \`.gz\`, \`.png\` and \`.xz\` files from \`/usr/share\`."
  echo
  echo "| kind | input | --store | --expand, szdd | --expand, zstd | makeself --gzip | makeself --zstd | makeself --xz |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  echo -e "$kinds"
} > "$out"
cat "$out"
