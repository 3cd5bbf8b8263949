#!/usr/bin/env bash
# Builds what startup_bench needs (optimised), makes the payloads, their
# installers and the makeself archives of the same files, runs the benchmark
# (and hyperfine over the whole runs, as a cross-check) and writes
# bench/results/startup.md.
#   [BUILD_DIR=dir] bench/startup/run.sh [--runs N]   (BUILD_DIR default: build-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
data="$build/bench-data"
work="$build/bench-work/startup"
runs=21
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N]" >&2; exit 2 ;;
  esac
done
command -v makeself >/dev/null || { echo "makeself is not installed" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
cmake --build "$build" --target quorin-pack quorin-extractor quorin-extractor-scripted fixture-setup startup_bench

# The overhead payload: one entry, the read-me. The 100 MB one is extract's.
"$root/bench/extract/make_payload.sh" "$build" "$data/tiny" 0 0 0 0 2>/dev/null
"$root/bench/extract/make_payload.sh" "$build" "$data/mixed100" 90000000 20 10000000 4 setup

# The demo's ten entries, unpacked from the demo installer and packed again
# onto the scripted stub with the same kinds, in the same order. "demo" has
# SETUP.EXE replaced by the fixture setup program so that Continue starts a
# program that exits at once, as makeself's does; "demo-as-built" keeps it.
demo_repack() {
  local out="$1" swap_setup="$2" args=() name kind
  rm -rf "$out" && mkdir -p "$out"
  "$build/bin/quorin-pack" extract "$build/bin/quorin-extractor" "$out/files" >/dev/null
  while read -r name kind; do
    case "$kind" in
      *README*) args+=(--readme "$out/files/$name") ;;
      *SETUP*)
        [[ "$swap_setup" == yes ]] && cp "$build/tests/fixture-setup" "$out/files/$name"
        args+=(--name "$name" --setup "$out/files/$name") ;;
      *EXPAND*) args+=(--expand "$out/files/$name") ;;
      *) args+=(--name "$name" --store "$out/files/$name") ;;
    esac
  done < <("$build/bin/quorin-pack" list "$build/bin/quorin-extractor" | awk '$1 ~ /^[0-9]+$/ {print $2, $5}')
  "$build/bin/quorin-pack" create -o "$out/installer" --title "Quorin Demo Self Extractor" \
    --stub "$build/bin/quorin-extractor-scripted" "${args[@]}"
}
demo_repack "$data/demo" yes
demo_repack "$data/demo-as-built" no

# makeself archives of the very files each installer unpacks, SETUP.EXE as
# the program to start; default checksums (CRC and MD5) as a user gets them.
for payload in demo mixed100; do
  makeself --nox11 --nocomp "$data/$payload/files" "$data/$payload/makeself-nocomp.run" bench ./SETUP.EXE >/dev/null
  makeself --nox11 "$data/$payload/files" "$data/$payload/makeself-gzip.run" bench ./SETUP.EXE >/dev/null
done

command=("$build/bin/startup_bench" --work "$work" --runs "$runs"
  --run "process:spawn:/bin/true"
  --run "tiny:stub:$data/tiny/installer"
  --run "demo-as-built:stub:$data/demo-as-built/installer"
  --run "demo:stub:$data/demo/installer"
  --run "demo:stub-setup:$data/demo/installer"
  --run "demo:makeself-nocomp:$data/demo/makeself-nocomp.run"
  --run "demo:makeself-gzip:$data/demo/makeself-gzip.run"
  --run "100 MB:stub:$data/mixed100/installer"
  --run "100 MB:stub-setup:$data/mixed100/installer"
  --run "100 MB:makeself-nocomp:$data/mixed100/makeself-nocomp.run"
  --run "100 MB:makeself-gzip:$data/mixed100/makeself-gzip.run")

sync
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
figures="$("${command[@]}")"

# hyperfine over the whole runs (Continue, setup exits at once), the same
# environment; it sees only the exit, not the dialog.
hf_tmp="$work/hyperfine-tmp" hf_run="$work/hyperfine-runtime"
rm -rf "$hf_tmp" "$hf_run" && mkdir -m 0700 -p "$hf_tmp" "$hf_run"
printf 'dialog click 1001\n' > "$work/continue.script"
env_prefix="env -i PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C TMPDIR=$hf_tmp XDG_RUNTIME_DIR=$hf_run DBUS_SYSTEM_BUS_ADDRESS=unix:path=/proc/nonexistent-bus QUORIN_SCRIPT=$work/continue.script setsid -w"
hyperfine_command=(hyperfine -N --time-unit millisecond --warmup 2 --runs "$runs" --export-markdown "$work/hyperfine.md"
  -n "stub, 100 MB, Continue" "$env_prefix $data/mixed100/installer"
  -n "makeself --nocomp, 100 MB" "$env_prefix $data/mixed100/makeself-nocomp.run"
  -n "makeself gzip, 100 MB" "$env_prefix $data/mixed100/makeself-gzip.run")
"${hyperfine_command[@]}" </dev/null >/dev/null
left="$(find "$hf_tmp" -mindepth 1 | head -1)"
[[ -z "$left" ]] || { echo "a hyperfine run left $left behind" >&2; exit 1; }
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

out="$root/bench/results/startup.md"
mkdir -p "$(dirname "$out")"
strip() { sed "s#$root/##g; s/ $//"; }
{
  echo "# Start-up: time to the dialog, against makeself"
  echo
  echo "Command: \`bench/startup/run.sh --runs $runs\`, which runs"
  echo "\`$(printf '%q ' "${command[@]}" | strip)\`"
  echo "and then \`$(printf '%q ' "${hyperfine_command[@]}" | strip)\`."
  echo
  echo "Tree: commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$( [[ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]] && echo ', with uncommitted changes')."
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) CPUs online,"
  echo "Linux $(uname -r), $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) memory,"
  echo "$(findmnt -no FSTYPE -T "$build" 2>/dev/null || stat -f -c %T "$build") file system; $(g++ --version | head -1), Release build;"
  echo "$(makeself --version | head -1); $(hyperfine --version). Niceness $(nice); load average before / after: $load_before / $load_after."
  echo
  echo "Payloads: **tiny** is one entry, a 100-byte README.TXT (the stub's own overhead); **demo** the"
  echo "demo installer's ten entries repacked onto the scripted stub with SETUP.EXE replaced by the"
  echo "fixture setup program, which exits at once (**demo-as-built** keeps the demo's own SETUP.EXE,"
  echo "timed to the dialog only); **100 MB** the mixed payload of bench/results/extract.md (90 MB in 20"
  echo "stored entries, 10 MB in 4 expanded entries, README.TXT, SETUP.EXE = the fixture). The makeself"
  echo "archives hold exactly the files the installer unpacks and start \`./SETUP.EXE\` (built with"
  echo "\`makeself --nox11 [--nocomp] FILES ARCHIVE bench ./SETUP.EXE\`, default CRC and MD5 checks)."
  echo
  echo "Every child: private \`TMPDIR\` and \`XDG_RUNTIME_DIR\`,"
  echo "\`DBUS_SYSTEM_BUS_ADDRESS=unix:path=/proc/nonexistent-bus\`, standard input /dev/null, a new session."
  echo "Times run from just before the spawn. *to dialog*: the scripted stub's transcript (a FIFO) yields"
  echo "its \`open dialog\` line. *to setup started*: the fixture setup program's first log line (a FIFO)"
  echo "is read; for the stub that is after Continue. *to exit*: the process is seen to end (the stub"
  echo "has then removed its folder; makeself too). All runs take turns, one each per round."
  echo
  echo "$figures"
  echo
  echo "## hyperfine cross-check (whole runs, ms)"
  echo
  cat "$work/hyperfine.md"
  if [[ -f "$out" ]] && grep -q '^<!-- notes -->$' "$out"; then
    echo
    sed -n '/^<!-- notes -->$/,$p' "$out"
  fi
} > "$out.tmp"
mv "$out.tmp" "$out"
cat "$out"
