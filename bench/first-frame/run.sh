#!/usr/bin/env bash
# Builds the demo installer (optimised) and times its read-me dialog's first
# full frame in tmux; writes bench/results/first-frame.md.
#   [BUILD_DIR=dir] bench/first-frame/run.sh [--runs N]   (BUILD_DIR default: build-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
runs=20
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: $0 [--runs N]" >&2; exit 2 ;;
  esac
done
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORIN_BENCH=ON >/dev/null
cmake --build "$build" --target quorin-extractor
named="bench/first-frame/run.sh --runs $runs"
[[ -z "${BUILD_DIR:-}" ]] || named="BUILD_DIR=${build#"$root"/} $named"
exec "$root/bench/first-frame/first_frame.py" --build "$build" --runs "$runs" --command "$named"
