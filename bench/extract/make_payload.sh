#!/usr/bin/env bash
# Makes a benchmark payload and its installer on the scripted stub:
#   make_payload.sh BUILD_DIR OUT RAW_BYTES RAW_COUNT SZDD_BYTES SZDD_COUNT [setup]
# OUT/files/ holds exactly what the installer unpacks: README.TXT, RAW_COUNT
# raw entries (RAWnn.BIN, pseudo-random, stored as they are), SZDD_COUNT
# entries (DATAnn.BIN, the machine's own executables and libraries,
# compressed by the packer and expanded by the stub) and, with "setup",
# SETUP.EXE (the fixture setup program, which exits at once), else SETUP.SH
# (a two-line script: the packer refuses an installer it could not start).
# OUT/installer is the installer. Existing data files are kept; the installer is rebuilt.
set -euo pipefail
build="$1" out="$2" raw_bytes="$3" raw_count="$4" szdd_bytes="$5" szdd_count="$6" setup="${7:-}"
files="$out/files"
stamp="$raw_bytes $raw_count $szdd_bytes $szdd_count $setup"

if [[ "$(cat "$out/stamp" 2>/dev/null)" != "$stamp" ]]; then
  rm -rf "$out"
  mkdir -p "$files"
  # Deterministic bytes that do not compress, where openssl is there.
  random_bytes() {
    if command -v openssl >/dev/null; then
      # openssl ends on SIGPIPE once head has enough.
      { openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv "$(printf '%032x' "$2")" \
          </dev/zero 2>/dev/null || true; } | head -c "$1"
    else
      head -c "$1" /dev/urandom
    fi
  }
  for ((i = 1; i <= raw_count; i++)); do
    random_bytes $((raw_bytes / raw_count)) "$i" > "$files/$(printf 'RAW%02d.BIN' "$i")"
  done
  if ((szdd_count > 0)); then
    find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +8k -print0 2>/dev/null |
      sort -z | xargs -0 cat -- 2>/dev/null | head -c "$szdd_bytes" > "$out/binaries" || true
    [[ $(stat -c %s "$out/binaries") -eq $szdd_bytes ]] || { echo "not enough binaries for $szdd_bytes bytes" >&2; exit 1; }
    split -n "$szdd_count" -d -a 2 --additional-suffix=.BIN "$out/binaries" "$files/DATA"
    rm "$out/binaries"
  fi
  printf 'Benchmark payload: %s raw bytes in %s files, %s bytes expanded by the installer in %s files.\r\n' \
    "$raw_bytes" "$raw_count" "$szdd_bytes" "$szdd_count" > "$files/README.TXT"
  echo "$stamp" > "$out/stamp"
fi
if [[ -n "$setup" ]]; then
  cp "$build/tests/fixture-setup" "$files/SETUP.EXE"
else
  printf '#!/bin/sh\nexit 0\n' > "$files/SETUP.SH"
fi

args=(--readme "$files/README.TXT")
if [[ -n "$setup" ]]; then args+=(--setup "$files/SETUP.EXE"); else args+=(--setup "$files/SETUP.SH"); fi
for f in "$files"/RAW*.BIN; do [[ -e "$f" ]] && args+=(--store "$f"); done
for f in "$files"/DATA*.BIN; do [[ -e "$f" ]] && args+=(--expand "$f"); done
"$build/bin/quorin-pack" create ${PACK_JOBS:+-j "$PACK_JOBS"} -o "$out/installer.new" --title "Benchmark payload" \
  --stub "$build/bin/quorin-extractor-scripted" "${args[@]}"
mv "$out/installer.new" "$out/installer"
