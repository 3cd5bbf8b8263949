# Builds against a Debian root (scripts/make-build-root) as the sysroot, for
# the released stubs: QUORIN_TARGET_ARCH (x86_64 or aarch64) and
# QUORIN_TARGET_ROOT come from the command line.
#
# clang, because its driver takes everything from the root: the C library's
# headers and startup files, and the root's own GCC runtime (libstdc++.a,
# libgcc_eh.a), which was built against the root's C library. The host g++
# keeps the host's library folder on its search path, and its libstdc++.a
# needs symbols that glibc 2.31 lacks (arc4random, _dl_find_object,
# __libc_single_threaded).
if(NOT QUORIN_TARGET_ARCH OR NOT QUORIN_TARGET_ROOT)
  message(FATAL_ERROR "debian-root.cmake needs -DQUORIN_TARGET_ARCH=... and -DQUORIN_TARGET_ROOT=...")
endif()
# The compiler checks run in projects of their own, which see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORIN_TARGET_ARCH QUORIN_TARGET_ROOT)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QUORIN_TARGET_ARCH})
set(triple ${QUORIN_TARGET_ARCH}-linux-gnu)
set(CMAKE_SYSROOT ${QUORIN_TARGET_ROOT})

find_program(QUORIN_CLANG NAMES clang clang-14 REQUIRED)
find_program(QUORIN_CLANGXX NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_C_COMPILER ${QUORIN_CLANG})
set(CMAKE_CXX_COMPILER ${QUORIN_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_C_FLAGS_INIT "--gcc-toolchain=${QUORIN_TARGET_ROOT}/usr")
set(CMAKE_CXX_FLAGS_INIT "--gcc-toolchain=${QUORIN_TARGET_ROOT}/usr")
# lld links either architecture, with the same link-time optimiser as clang.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
find_program(CMAKE_STRIP NAMES llvm-strip llvm-strip-14 REQUIRED)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Only static archives are linked from the root: the stub must not need
# ncurses or zstd where it runs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config reads the root's .pc files and prefixes their paths with it.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUORIN_TARGET_ROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${QUORIN_TARGET_ROOT}/usr/lib/${triple}/pkgconfig:${QUORIN_TARGET_ROOT}/usr/share/pkgconfig:${QUORIN_TARGET_ROOT}/usr/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
