#!/usr/bin/env bash
# Builds what extract_bench needs (optimised), makes the payloads and their
# installers once, runs the benchmark and writes bench/results/extract.md.
#   [BUILD_DIR=dir] bench/extract/run.sh [--runs N] [--memory-runs M]   (BUILD_DIR default: build-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
data="$build/bench-data"
runs=15 memory_runs=5
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --memory-runs) memory_runs="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--memory-runs M]" >&2; exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
cmake --build "$build" --target quorin-pack quorin-extractor-scripted fixture-setup extract_bench

# MB = 10^6 bytes. Raw entries are stored; the rest are expanded by the stub.
make="$root/bench/extract/make_payload.sh"
"$make" "$build" "$data/raw90" 90000000 20 0 0 2>/dev/null
"$make" "$build" "$data/mixed100" 90000000 20 10000000 4 setup
"$make" "$build" "$data/mixed10" 9000000 20 1000000 4 setup

command=("$build/bin/extract_bench" --work "$build/bench-work/extract" --runs "$runs" --memory-runs "$memory_runs"
  --case "raw 90 MB:$data/raw90/installer:$data/raw90/files"
  --case "mixed 100 MB:$data/mixed100/installer:$data/mixed100/files"
  --case "mixed 10 MB:$data/mixed10/installer:$data/mixed10/files")

sync
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
figures="$("${command[@]}")"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

out="$root/bench/results/extract.md"
mkdir -p "$(dirname "$out")"
{
  echo "# Extraction: the stub against cp"
  echo
  echo "Command: \`bench/extract/run.sh --runs $runs --memory-runs $memory_runs\`, which runs"
  echo "\`$(printf '%q ' "${command[@]}" | sed "s#$root/##g; s/ $//")\`"
  echo "(one \`--case\` per row below; an unkept warm-up run of each first, so the page cache is warm)."
  echo
  echo "Tree: commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$( [[ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]] && echo ', with uncommitted changes')."
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) CPUs online,"
  echo "Linux $(uname -r), $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory,"
  echo "$(findmnt -no FSTYPE -T "$build" 2>/dev/null || stat -f -c %T "$build") file system (payload, copies and the stub's temporary directory all on it);"
  echo "$(g++ --version | head -1), Release build. Niceness $(nice); load average before / after: $load_before / $load_after."
  echo
  echo "Payloads (MB = 10^6 bytes), built by \`bench/extract/make_payload.sh\`:"
  echo
  echo "- raw 90 MB: README.TXT and 20 stored entries of 4.5 MB of pseudo-random bytes."
  echo "- mixed 100 MB: the same 20 raw entries, 4 entries of 2.5 MB taken from the machine's executables"
  echo "  and libraries, compressed by the packer and expanded by the stub, README.TXT and SETUP.EXE"
  echo "  (the fixture setup program, expanded; not run here)."
  echo "- mixed 10 MB: as mixed 100 MB with a tenth of the bytes (20 x 450 kB raw, 4 x 250 kB expanded)."
  echo
  echo "Each stub run is the scripted stub with the script \`dialog cancel\`, \`TMPDIR\` and"
  echo "\`XDG_RUNTIME_DIR\` private, \`DBUS_SYSTEM_BUS_ADDRESS=unix:path=/proc/nonexistent-bus\`, standard"
  echo "input from /dev/null, a new session. Its transcript is a FIFO read by the benchmark, so the"
  echo "\`open dialog\` line is timed when it is written; every run must exit 0, open the dialog and leave"
  echo "the temporary directory empty. \`cp -r FILES DEST\` copies the same files (what the stub unpacks)"
  echo "to a fresh folder on the same file system; \`rm -rf DEST\` removes them. Stub and cp runs alternate."
  echo
  echo "$figures"
  # Notes written by hand (profiles, analysis) follow the marker and are kept.
  if [[ -f "$out" ]] && grep -q '^<!-- notes -->$' "$out"; then
    echo
    sed -n '/^<!-- notes -->$/,$p' "$out"
  fi
} > "$out.tmp"
mv "$out.tmp" "$out"
cat "$out"
