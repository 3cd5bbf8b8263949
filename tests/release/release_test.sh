#!/usr/bin/env bash
# The release as a packager gets it: scripts/release builds dist/, then the
# archives are unpacked in a path with spaces and their packers run in the
# Debian 11 roots (x86-64 chrooted, arm64 under qemu-aarch64), making
# installers for both architectures that run there; the amd64 package is
# installed with apt in a Debian 11 root (an overlay over the cached one).
# With QUORIN_RELEASE_FRESH_SUITES (for example "bookworm trixie") the
# package is installed in fresh roots of those suites too (debootstrap, the
# Debian registry, a minute or two each).
#
#   release_test.sh SOURCE BUILD ROOTS QEMU_AARCH64 RUN_IN_ROOT
#
# Exits 77 (skipped) when not root or without the roots.
set -euo pipefail
source=$1 build=$2 roots=$3 qemu=$4 run_in_root=$5
overlay=$(dirname "$(readlink -f "$0")")/run-in-overlay
[[ $(id -u) -eq 0 ]] || { echo "skipped: chroot and mounts need root (CI runs as root)"; exit 77; }
amd=$roots/bullseye-amd64 arm=$roots/bullseye-arm64
for root in "$amd" "$arm"; do
  [[ -f $root/.quorin-root ]] || { echo "skipped: no Debian 11 root $root (scripts/make-build-root)"; exit 77; }
done
[[ $(uname -m) == x86_64 ]] || { echo "skipped: the x86-64 root's programs run only on x86-64"; exit 77; }
[[ -x $qemu ]] || { echo "skipped: qemu-aarch64 is missing (scripts/install-deps)"; exit 77; }

test=$(mktemp -d "${TMPDIR:-/tmp}/release-test-XXXXXX")
trap 'rm -rf "$test"' EXIT
chmod 0755 "$test"
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }
# expect WHAT WANT GOT
expect() { if [[ $3 == "$2" ]]; then pass "$1"; else fail "$1"; printf '  want: %s\n  got:  %s\n' "$2" "$3"; fi; }
# expect_in WHAT NEEDLE TEXT
expect_in() { if [[ $3 == *"$2"* ]]; then pass "$1"; else fail "$1"; printf '  no "%s" in:\n%s\n' "$2" "$3"; fi; }

dead_bus=unix:path=/proc/nonexistent
headless_line="Setup: the read-me cannot be shown here (no terminal and no desktop); nothing was installed."

"$source/scripts/release" --build "$build/release-tree" --dist "$test/dist" 2>"$test/release.log" ||
  { cat "$test/release.log"; echo "FAILED: scripts/release"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/release-tree/CMakeCache.txt")
expect "dist/ holds the archives, the packages and their sums" \
  "quorin-sfx-$version-linux-aarch64.tar.gz quorin-sfx-$version-linux-x86_64.tar.gz quorin-sfx_${version}_amd64.deb quorin-sfx_${version}_arm64.deb SHA256SUMS" \
  "$(cd "$test/dist" && LC_ALL=C ls | sort | tr '\n' ' ' | sed 's/ $//' | awk '{print $2, $3, $4, $5, $1}')"
expect "dist/SHA256SUMS checks" "" "$(cd "$test/dist" && sha256sum -c --quiet SHA256SUMS 2>&1)"

mkdir -p "$test/with spaces" "$test/tree/bin" "$test/tmp" "$test/out"
chmod 0700 "$test/tmp"
printf '#!/bin/sh\necho "hello from the tree"\n' >"$test/tree/bin/hello"
chmod 0755 "$test/tree/bin/hello"
for arch in x86_64 aarch64; do
  tar -xzf "$test/dist/quorin-sfx-$version-linux-$arch.tar.gz" -C "$test/with spaces"
  unpacked="$test/with spaces/quorin-sfx-$version-linux-$arch"
  expect "$arch archive: its SHA256SUMS checks" "" "$(cd "$unpacked" && sha256sum -c --quiet SHA256SUMS 2>&1)"
  expect "$arch archive: holds what the README names" \
    "README SHA256SUMS bin/quorin-pack demo-aarch64 demo-x86_64 lib/cmake/QuorinSfx/QuorinSfxConfig.cmake lib/cmake/quorin-sfx/QuorinSfx.cmake lib/quorin-sfx/aarch64/quorin-extractor lib/quorin-sfx/aarch64/quorin-setup lib/quorin-sfx/x86_64/quorin-extractor lib/quorin-sfx/x86_64/quorin-setup share/man/man1/quorin-pack.1" \
    "$(cd "$unpacked" && find . -type f -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
done

# The x86-64 packer, in the Debian 11 root, from the path with spaces.
in_amd() { "$run_in_root" "$amd" "$test" "$@"; }
packer="/quorin/with spaces/quorin-sfx-$version-linux-x86_64/bin/quorin-pack"
expect "x86_64 packer runs in Debian 11" "quorin-pack $version" "$(in_amd "$packer" --version 2>&1)"
for stub_arch in x86_64 aarch64; do
  listed=$(in_amd "$packer" list "/quorin/with spaces/quorin-sfx-$version-linux-x86_64/lib/quorin-sfx/$stub_arch/quorin-extractor" 2>&1)
  expect_in "the $stub_arch stub it ships has no payload" "Payload: none" "$listed"
  made=$(in_amd "$packer" create -o "/quorin/out/tree-$stub_arch" --title "Release Test" --arch "$stub_arch" \
    --readme /quorin/tree/bin/hello --tree /quorin/tree 2>&1) && pass "it makes a $stub_arch tree installer" ||
    fail "it makes a $stub_arch tree installer: $made"
  expect "  with no warning" "" "$made"
  verified=$(in_amd "$packer" verify "/quorin/out/tree-$stub_arch" 2>&1)
  expect_in "  which verifies and needs nothing but glibc" "; needs nothing else" "$verified"
done
export DBUS_SYSTEM_BUS_ADDRESS=$dead_bus TMPDIR=/quorin/tmp
got=$(QUORIN_SFX_UNATTENDED=1 QUORIN_SETUP_PREFIX=/quorin/dest in_amd /quorin/out/tree-x86_64 2>&1) &&
  pass "the x86_64 installer installs unattended in Debian 11" || fail "the x86_64 installer installs unattended: $got"
expect "  and the installed program runs there" "hello from the tree" "$(in_amd /quorin/dest/bin/hello 2>&1)"
expect "the x86_64 installer cancels headless in Debian 11" "$headless_line" \
  "$(setsid -w "$run_in_root" "$amd" "$test" /quorin/out/tree-x86_64 </dev/null 2>&1)"
expect "the x86_64 demo installer cancels headless in Debian 11" "$headless_line" \
  "$(setsid -w "$run_in_root" "$amd" "$test" "/quorin/with spaces/quorin-sfx-$version-linux-x86_64/demo-x86_64" </dev/null 2>&1)"
# In a terminal: the read-me drawn, Enter, the setup script runs.
printf 'Read me: the release test.\n' >"$test/readme.txt"
printf '#!/bin/sh\necho "ran in $(pwd)" >/quorin/setup-ran\n' >"$test/setup.sh"
made=$(in_amd "$packer" create -o /quorin/out/single-x86_64 --title "Release Test" --readme /quorin/readme.txt \
  --setup /quorin/setup.sh 2>&1)
expect "it makes an installer of a setup script, with no warning" "" "$made"
socket=quorin-release-test-$$
tmux -L "$socket" -f /dev/null new-session -d -x 100 -y 30 \
  "'$run_in_root' '$amd' '$test' /quorin/out/single-x86_64 2>'$test/pane-stderr'; echo \$? >'$test/pane-status'"
shown=no
for _ in $(seq 1 150); do
  if tmux -L "$socket" capture-pane -p 2>/dev/null | grep -q "Continue"; then shown=yes; break; fi
  sleep 0.2
done
expect "the x86_64 installer shows its read-me in tmux in Debian 11" yes "$shown"
tmux -L "$socket" send-keys Enter
for _ in $(seq 1 150); do [[ -s $test/pane-status ]] && break; sleep 0.2; done
tmux -L "$socket" kill-server 2>/dev/null || true
expect "  and after Enter ends with status 0" 0 "$(cat "$test/pane-status" 2>/dev/null)"
expect_in "  having run its setup script in the working folder" "ran in /quorin/tmp/KVW" "$(cat "$test/setup-ran" 2>/dev/null)"
expect "  saying nothing on standard error" "" "$(cat "$test/pane-stderr" 2>/dev/null)"
unset TMPDIR
expect "the aarch64 installer cancels headless under qemu in the arm64 root" "$headless_line" \
  "$(TMPDIR="$test/tmp" setsid -w "$qemu" -L "$arm" "$test/out/tree-aarch64" </dev/null 2>&1)"
expect "the aarch64 demo installer too" "$headless_line" \
  "$(TMPDIR="$test/tmp" setsid -w "$qemu" -L "$arm" "$test/with spaces/quorin-sfx-$version-linux-aarch64/demo-aarch64" </dev/null 2>&1)"
expect "the working folders are gone" "" "$(ls -A "$test/tmp")"

# The arm64 packer under qemu, with the arm64 root as its library prefix.
arm_packer="$test/with spaces/quorin-sfx-$version-linux-aarch64/bin/quorin-pack"
expect "aarch64 packer runs under qemu" "quorin-pack $version" "$("$qemu" -L "$arm" "$arm_packer" --version 2>&1)"
for stub_arch in x86_64 aarch64; do
  made=$("$qemu" -L "$arm" "$arm_packer" create -o "$test/out/arm-made-$stub_arch" --title "Release Test" \
    --arch "$stub_arch" --tree "$test/tree" 2>&1 | grep -v "no --readme entry") || true
  expect "the aarch64 packer makes a $stub_arch tree installer" "" "$made"
  expect_in "  which verifies" ": OK ($stub_arch)" "$("$qemu" -L "$arm" "$arm_packer" verify "$test/out/arm-made-$stub_arch" 2>&1)"
done
got=$(QUORIN_SFX_UNATTENDED=1 QUORIN_SETUP_PREFIX=/quorin/dest-arm-made TMPDIR=/quorin/tmp in_amd /quorin/out/arm-made-x86_64 2>&1) &&
  pass "its x86_64 installer installs in Debian 11" || fail "its x86_64 installer installs in Debian 11: $got"
expect "  the installed program runs" "hello from the tree" "$(in_amd /quorin/dest-arm-made/bin/hello 2>&1)"

# The package, with apt, in a root of each suite.
install_package() {
  local label=$1 root=$2 scratch=$test/overlay-$1
  local out
  out=$("$overlay" "$root" "$scratch" "$test" sh -c "
      apt-get install -y -q /quorin/dist/quorin-sfx_${version}_amd64.deb >/quorin/apt-$label.log 2>&1 || { cat /quorin/apt-$label.log; exit 1; }
      quorin-pack --version
      quorin-pack list /usr/lib/quorin-sfx/aarch64/quorin-extractor | tail -1
      quorin-pack create -o /quorin/out/deb-$label --title T --tree /quorin/tree 2>&1 | grep -v 'no --readme entry'
      DBUS_SYSTEM_BUS_ADDRESS=$dead_bus TMPDIR=/quorin/tmp QUORIN_SFX_UNATTENDED=1 QUORIN_SETUP_PREFIX=/quorin/dest-$label /quorin/out/deb-$label >/dev/null 2>&1
      echo status \$?
      /quorin/dest-$label/bin/hello" 2>&1)
  expect "the amd64 package installs with apt in $label and its packer works there" \
    "quorin-pack $version|Payload: none (a stub: quorin-pack create binds a payload to a copy of it)|status 0|hello from the tree" \
    "$(printf '%s' "$out" | tr '\n' '|')"
}
install_package bullseye "$amd"
# The arm64 package, unpacked by dpkg into an overlay of the arm64 root (its
# own dpkg and apt cannot run here; that root is only unpacked, so its
# libc6 is not registered and the dependency is forced), and its packer run
# under qemu.
got=$(QUORIN_OV=$test/overlay-arm64 ARM=$arm DEB=$test/dist/quorin-sfx_${version}_arm64.deb QEMU=$qemu \
  unshare --mount --propagation private -- /bin/sh -c '
    set -e
    mkdir -p "$QUORIN_OV/upper" "$QUORIN_OV/work" "$QUORIN_OV/merged"
    m=$QUORIN_OV/merged
    mount -t overlay overlay -o "lowerdir=$ARM,upperdir=$QUORIN_OV/upper,workdir=$QUORIN_OV/work" "$m"
    dpkg --root="$m" --force-architecture --force-depends -i "$DEB" >"$QUORIN_OV/dpkg.log" 2>&1 || { cat "$QUORIN_OV/dpkg.log"; exit 1; }
    "$QEMU" -L "$m" "$m/usr/bin/quorin-pack" --version
    "$QEMU" -L "$m" "$m/usr/bin/quorin-pack" list "$m/usr/lib/quorin-sfx/x86_64/quorin-extractor" | tail -1' 2>&1) || true
expect "the arm64 package unpacks into the arm64 root and its packer runs there under qemu" \
  "quorin-pack $version|Payload: none (a stub: quorin-pack create binds a payload to a copy of it)" \
  "$(printf '%s' "$got" | tr '\n' '|' | sed 's/|$//')"
for suite in ${QUORIN_RELEASE_FRESH_SUITES:-}; do
  fresh=$test/fresh-$suite
  if debootstrap --variant=minbase "$suite" "$fresh" http://deb.debian.org/debian >"$test/debootstrap-$suite.log" 2>&1; then
    install_package "$suite" "$fresh"
  else
    tail -5 "$test/debootstrap-$suite.log"
    fail "debootstrap $suite"
  fi
done

lint=$(lintian --tag-display-limit 0 "$test/dist"/*.deb 2>&1 | grep -E '^E: ' || true)
expect "lintian finds no errors in the packages" "" "$lint"

echo "$failures failed"
[[ $failures -eq 0 ]]
