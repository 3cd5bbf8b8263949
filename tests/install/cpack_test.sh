#!/usr/bin/env bash
# A CMake project of its own (an executable, a shared library, a header, a
# data file) makes an installer with `cpack -G External` through the
# installed QuorinSfx module; the installer installs it unattended and the
# installed program runs, finding its library and its data.
#
#   cpack_test.sh CMAKE CPACK BUILD_DIR
#
# BUILD_DIR "-": the module as installed on the system (the Debian package).
set -euo pipefail
cmake=$1 cpack=$2 build=$3
t=$(mktemp -d "${TMPDIR:-/tmp}/cpack-test-XXXXXX")
trap 'rm -rf "$t"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

if [[ $build == - ]]; then
  prefix=/usr
else
  prefix=$t/prefix
  "$cmake" --install "$build" --prefix "$prefix" >"$t/install.log" 2>&1 || { cat "$t/install.log"; fail "cmake --install"; }
fi

mkdir -p "$t/proj"
cat >"$t/proj/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.18)
project(Hello VERSION 1.2 LANGUAGES C)
add_library(greet SHARED greet.c)
set_target_properties(greet PROPERTIES PUBLIC_HEADER greet.h)
add_executable(hello hello.c)
target_link_libraries(hello PRIVATE greet)
set_target_properties(hello PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS hello greet RUNTIME DESTINATION bin LIBRARY DESTINATION lib PUBLIC_HEADER DESTINATION include)
install(FILES message.txt DESTINATION share/hello)

find_package(QuorinSfx REQUIRED)
set(CPACK_PACKAGE_NAME Hello)
set(CPACK_QUORIN_SFX_README ${CMAKE_SOURCE_DIR}/README.txt)
include(CPack)
PROJECT
cat >"$t/proj/greet.h" <<'C'
void greet(const char* message);
C
cat >"$t/proj/greet.c" <<'C'
#include <stdio.h>
#include "greet.h"
void greet(const char* message) { printf("greet: %s", message); }
C
cat >"$t/proj/hello.c" <<'C'
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include "greet.h"
int main(void) {
  char path[PATH_MAX], line[256];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 64);
  if (n < 0) return 2;
  path[n] = 0;
  strcpy(strrchr(path, '/'), "/../share/hello/message.txt");
  FILE* f = fopen(path, "r");
  if (!f || !fgets(line, sizeof line, f)) return 3;
  greet(line);
  return 0;
}
C
echo "installed and found" >"$t/proj/message.txt"
printf 'Hello 1.2\n\nInstalls the command hello.\n' >"$t/proj/README.txt"

"$cmake" -S "$t/proj" -B "$t/b" -DCMAKE_PREFIX_PATH="$prefix" >"$t/configure.log" 2>&1 ||
  { cat "$t/configure.log"; fail "configuring the project"; }
"$cmake" --build "$t/b" >"$t/build.log" 2>&1 || { cat "$t/build.log"; fail "building the project"; }
(cd "$t/b" && "$cpack" -G External) >"$t/cpack.log" 2>&1 || { cat "$t/cpack.log"; fail "cpack -G External"; }
installer=$t/b/Hello-1.2-Linux-setup
[[ -x $installer ]] || { cat "$t/cpack.log"; ls "$t/b"; fail "no $installer"; }
grep -q "warning" "$t/cpack.log" && { cat "$t/cpack.log"; fail "quorin-pack warned"; }

listed=$("$prefix/bin/quorin-pack" list "$installer")
for item in bin/hello lib/libgreet.so include/greet.h share/hello/message.txt; do
  [[ $listed == *"$item"* ]] || { echo "$listed"; fail "the tree lacks $item"; }
done
[[ $listed == *"Title: Hello 1.2 Setup"* ]] || { echo "$listed"; fail "the caption"; }

mkdir -m 0700 "$t/tmp"
QUORIN_SFX_UNATTENDED=1 QUORIN_SETUP_PREFIX="$t/dest" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/proc/nonexistent \
  TMPDIR="$t/tmp" setsid -w "$installer" </dev/null >"$t/run.log" 2>&1 || { cat "$t/run.log"; fail "the installer's status"; }
got=$("$t/dest/bin/hello") || fail "the installed hello did not run"
[[ $got == "greet: installed and found" ]] || fail "hello printed '$got'"
[[ -f $t/dest/include/greet.h ]] || fail "no installed header"
[[ -z $(ls -A "$t/tmp") ]] || fail "the working folder was left behind"
echo "ok: cpack made the installer, it installed unattended, and the program runs"
