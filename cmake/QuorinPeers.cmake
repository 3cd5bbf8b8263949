# The real programs and library the build and the tests use, found once:
# the resource compiler (windres with cpp, which builds the stub's resources
# and so is always required), mscompress and msexpand, tmux, minisign, and
# libmspack.
# A test whose peer is missing skips, except in a build configured for CI
# (QUORIN_CI, on when $CI is "true"), where a missing peer stops the
# configuration: CI must never pass by skipping.
if("$ENV{CI}" STREQUAL "true")
  set(quorin_ci_default ON)
else()
  set(quorin_ci_default OFF)
endif()
option(QUORIN_CI "Configured for CI: every test peer must be present" ${quorin_ci_default})

find_program(QUORIN_WINDRES NAMES i686-w64-mingw32-windres windres)
find_program(QUORIN_RC_CPP NAMES cpp)
find_program(QUORIN_MSCOMPRESS NAMES mscompress)
find_program(QUORIN_MSEXPAND NAMES msexpand)
find_program(QUORIN_TMUX NAMES tmux)
find_program(QUORIN_MINISIGN NAMES minisign)
if(NOT QUORIN_WINDRES OR NOT QUORIN_RC_CPP)
  message(FATAL_ERROR "windres and cpp compile the extractor's resources; scripts/install-deps installs them")
endif()
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(MSPACK QUIET IMPORTED_TARGET GLOBAL libmspack)
endif()

if(QUORIN_TESTS)
  set(quorin_missing_peers "")
  foreach(peer QUORIN_MSCOMPRESS QUORIN_MSEXPAND QUORIN_TMUX QUORIN_MINISIGN)
    if(NOT ${peer})
      list(APPEND quorin_missing_peers ${peer})
    endif()
  endforeach()
  if(NOT TARGET PkgConfig::MSPACK)
    # The codec tests link it: without it they cannot be built at all.
    message(FATAL_ERROR "libmspack (pkg-config libmspack) is needed to build the tests; scripts/install-deps installs it")
  endif()
  if(quorin_missing_peers)
    if(QUORIN_CI)
      message(FATAL_ERROR "QUORIN_CI: test peers missing (${quorin_missing_peers}); scripts/install-deps installs them")
    endif()
    message(WARNING "test peers missing (${quorin_missing_peers}): the tests that compare with them skip")
  endif()
endif()
