#!/usr/bin/env bash
# The signature check's cost: the whole unattended run of a 1 GB installer
# (one stored entry of pseudo-random bytes and the fixture setup program),
# unsigned against signed by a pinned key (the image hashed for the
# signature in the pass that checks its CRC-32), alternately, each run from
# a warm page cache. The stub is the terminal stub built with the test seam
# (quorin-extractor-trust-testing), so that the key is pinned in a folder of
# the benchmark's own rather than /etc; its code is the shipped stub's.
#   [BUILD_DIR=dir] bench/signature/run.sh [--runs N] [--mb MB]
# Writes bench/results/signature.md.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
runs=7 mb=1000
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --mb) mb="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--mb MB]" >&2; exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
cmake --build "$build" -j6 --target quorin-pack quorin-extractor-trust-testing fixture-setup >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/quorin-bench-signature.XXXXXX")"
trap 'rm -rf "$work"' EXIT
pack="$build/bin/quorin-pack"
mkdir -p "$work/etc/trusted.d" "$work/tmp" "$work/home"
"$pack" keygen --no-passphrase -o "$work/key" >/dev/null
cp "$work/key.pub" "$work/etc/trusted.d/"
head -c "$((mb * 1000000))" /dev/urandom >"$work/BIG.BIN"
printf 'Benchmark.\n' >"$work/README.TXT"
"$pack" create -o "$work/unsigned" --title "Signature Bench" --stub "$build/bin/quorin-extractor-trust-testing" \
  --readme "$work/README.TXT" --setup "$build/tests/fixture-setup" --store "$work/BIG.BIN" >/dev/null
cp "$work/unsigned" "$work/signed"
"$pack" sign --key "$work/key.key" "$work/signed" >/dev/null
rm "$work/BIG.BIN"

# One whole run: milliseconds from start to exit; it must exit 0 and leave nothing.
run_once() {
  local start end status
  start=$(date +%s%N)
  set +e
  env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" QUORIN_SFX_UNATTENDED=1 \
    QUORIN_SFX_TEST_SYSTEM_DIR="$work/etc" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/proc/nonexistent-bus \
    setsid -w "$1" </dev/null >/dev/null 2>"$work/err"
  status=$?
  set -e
  end=$(date +%s%N)
  if [[ $status -ne 0 || -n "$(ls -A "$work/tmp")" ]]; then
    echo "run of $1 failed (status $status):" >&2; cat "$work/err" >&2; exit 1
  fi
  echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%d (%d-%d)", m, a[1], a[NR]}'; }

# Both files in the page cache first.
cat "$work/unsigned" "$work/signed" >/dev/null
run_once "$work/unsigned" >/dev/null; run_once "$work/signed" >/dev/null
: >"$work/u.txt"; : >"$work/s.txt"
for ((i = 0; i < runs; i++)); do
  run_once "$work/unsigned" >>"$work/u.txt"
  run_once "$work/signed" >>"$work/s.txt"
done
u=$(median <"$work/u.txt"); s=$(median <"$work/s.txt")
um=${u%% *}; sm=${s%% *}
cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
# Read before the results file is rewritten, which would count as a change.
tree="$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet || echo ', with uncommitted changes')"
{
  echo "# The signature check's cost at $mb MB"
  echo
  echo "Command: \`bench/signature/run.sh --runs $runs --mb $mb\`."
  echo
  echo "Tree: commit $tree."
  echo "Machine: $cpu, $(nproc) CPUs online, $(uname -sr), Release build. Load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) (the machine is shared)."
  echo
  echo "The whole unattended run (start to exit: the start-up's checks, extraction of one stored"
  echo "entry of $mb MB of pseudo-random bytes, the fixture setup program, removal), from a warm page"
  echo "cache, unsigned and signed by a pinned key alternately; milliseconds, median of $runs (min-max)."
  echo
  echo "| installer | whole run, ms |"
  echo "|---|---:|"
  echo "| unsigned | $u |"
  echo "| signed, key pinned | $s |"
  echo
  echo "Signed / unsigned: $(awk -v a="$sm" -v b="$um" 'BEGIN {printf "%.2f", a / b}')."
  echo
  cat <<'WHY'
Why the signed run costs more than a quarter: minisign's prehashed form fixes the hash,
BLAKE2b-512, which runs on one core at about 1.1-1.4 GB/s on this machine (libsodium's portable
code; its SSE4.1/AVX2 variants, which sodium_init() would pick, measured 0.68 GB/s here), while
the unsigned run reads and copies its gigabyte at about 1.7 GB/s (CRC-32 and copy_file_range).
The hash is already folded into the CRC-32's pass over the mapping (no second read), and it
cannot overlap the extraction: the check must end before anything is written.
WHY
} >"$root/bench/results/signature.md"
cat "$root/bench/results/signature.md"
