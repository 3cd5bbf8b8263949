# The released stubs, one per architecture: what `cmake --install` ships and
# what the packer binds payloads to. Each is built by a nested build of this
# tree (QUORIN_STUB_ONLY) against a Debian 11 root made by
# scripts/make-build-root, so that it needs nothing but glibc 2.31 or newer
# where it runs. The build tree's own bin/quorin-extractor stays a stub for
# this machine, with symbols, for the tests.
#
#   QUORIN_ROOTS        where the roots are (default $QUORIN_ROOTS, else
#                       /var/cache/quorin-sfx/roots)
#   QUORIN_STUB_ARCHES  the architectures to build (default: this machine's
#                       own, and every other one whose root is there)
#
# Result: ${CMAKE_BINARY_DIR}/lib/quorin-sfx/ARCH/quorin-extractor, stripped,
# then bound to the resource image without a payload (the packer adds one to
# each installer), and quorin-setup beside it (it travels in
# installers of trees); the same paths under the install prefix.
include(ExternalProject)

set(quorin_default_roots "$ENV{QUORIN_ROOTS}")
if(NOT quorin_default_roots)
  set(quorin_default_roots /var/cache/quorin-sfx/roots)
endif()
set(QUORIN_ROOTS "${quorin_default_roots}" CACHE PATH "Where scripts/make-build-root put the Debian 11 roots")
set(QUORIN_STUB_JOBS 4 CACHE STRING "Compile jobs of each nested release-stub build")

# Architecture names: the ELF machine's (the packer's --arch) and Debian's.
set(quorin_debian_arch_x86_64 amd64)
set(quorin_debian_arch_aarch64 arm64)
set(quorin_host_arch ${CMAKE_HOST_SYSTEM_PROCESSOR})
if(quorin_host_arch STREQUAL "arm64")
  set(quorin_host_arch aarch64)
endif()

function(quorin_root_of arch out)
  set(root "${QUORIN_ROOTS}/bullseye-${quorin_debian_arch_${arch}}")
  if(EXISTS "${root}/.quorin-root")
    set(${out} "${root}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(QUORIN_STUB_ARCHES "" CACHE STRING
    "Architectures of the released stubs, x86_64 and/or aarch64 (empty: this machine's and every one with a root)")
set(arches ${QUORIN_STUB_ARCHES})
if(NOT arches)
  # Looked at on every configure, so a root made later joins the build.
  set(arches ${quorin_host_arch})
  foreach(arch x86_64 aarch64)
    quorin_root_of(${arch} root)
    if(root AND NOT arch STREQUAL quorin_host_arch)
      list(APPEND arches ${arch})
    endif()
  endforeach()
endif()

find_program(QUORIN_LLVM_STRIP NAMES llvm-strip llvm-strip-14)
find_program(QUORIN_STRIP NAMES strip)

# bare -> stripped -> bound, under lib/quorin-sfx/ARCH. Stripping comes first:
# strip rewrites an ELF file from its headers and would drop an image
# appended behind it.
function(quorin_release_stub arch bare bare_target strip_tool setup setup_target)
  set(dir ${CMAKE_BINARY_DIR}/lib/quorin-sfx/${arch})
  set(stripped ${CMAKE_BINARY_DIR}/res/release/${arch}/quorin-extractor-bare)
  set(out ${dir}/quorin-extractor)
  add_custom_command(
    OUTPUT ${out} ${stripped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir} ${CMAKE_BINARY_DIR}/res/release/${arch}
    COMMAND ${strip_tool} --strip-all -o ${stripped} ${bare}
    COMMAND quorin-bind ${stripped} ${QUORIN_EXTRACTOR_STUB_RES} ${out}
    DEPENDS quorin-bind ${bare_target} ${bare} ${QUORIN_EXTRACTOR_STUB_RES}
    COMMENT "Binding the released quorin-extractor for ${arch}"
    VERBATIM)
  set(setup_out ${dir}/quorin-setup)
  add_custom_command(
    OUTPUT ${setup_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${strip_tool} --strip-all -o ${setup_out} ${setup}
    DEPENDS ${setup_target} ${setup}
    COMMENT "Copying the released quorin-setup for ${arch}"
    VERBATIM)
  add_custom_target(quorin-extractor-release-${arch} ALL DEPENDS ${out} ${setup_out})
  add_dependencies(quorin-extractor-release-${arch} extractor_stub_res)
  add_dependencies(quorin-extractor-release quorin-extractor-release-${arch})
  # A fixed folder, not CMAKE_INSTALL_LIBDIR (lib/<multiarch> on Debian): the
  # packer looks for its stubs at ../lib/quorin-sfx beside its own folder.
  install(PROGRAMS ${out} ${setup_out} DESTINATION lib/quorin-sfx/${arch})
endfunction()

# The released packer of one architecture, built against its root as the
# stubs are (glibc's own libraries only, the C++ runtime and the compression
# libraries linked in), so that it runs wherever its installers do:
# ${CMAKE_BINARY_DIR}/release/ARCH/quorin-pack, stripped. scripts/release
# puts it into the archives and packages; `cmake --install` keeps the
# build's own packer, made for this machine.
function(quorin_release_packer arch root)
  set(bin ${CMAKE_BINARY_DIR}/packer-${arch})
  ExternalProject_Add(quorin-packer-${arch}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${bin}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=MinSizeRel
      -DQUORIN_PACKER_ONLY=ON
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchains/debian-root.cmake
      -DQUORIN_TARGET_ARCH=${arch}
      -DQUORIN_TARGET_ROOT=${root}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${bin} --target quorin-pack -j ${QUORIN_STUB_JOBS}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${bin}/bin/quorin-pack
    INSTALL_COMMAND "")
  set(out ${CMAKE_BINARY_DIR}/release/${arch}/quorin-pack)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/release/${arch}
    COMMAND ${QUORIN_LLVM_STRIP} --strip-all -o ${out} ${bin}/bin/quorin-pack
    DEPENDS quorin-packer-${arch} ${bin}/bin/quorin-pack
    COMMENT "Stripping the released quorin-pack for ${arch}"
    VERBATIM)
  add_custom_target(quorin-pack-release-${arch} ALL DEPENDS ${out})
  add_dependencies(quorin-pack-release quorin-pack-release-${arch})
endfunction()

# The release's demo installer of one architecture, release/demo-ARCH: the
# released stub, the demo application built against the root, and the
# released quorin-setup of the same architecture as its setup program.
function(quorin_release_demo arch app)
  set(dir ${CMAKE_BINARY_DIR}/lib/quorin-sfx/${arch})
  set(out ${CMAKE_BINARY_DIR}/release/demo-${arch})
  quorin_demo_entries(entries ${app}/libquorin-greet.so ${app}/quorin-demo ${app}/libquorin-frame.so
                      ${dir}/quorin-setup)
  add_custom_command(
    OUTPUT ${out}
    COMMAND quorin-pack create -o ${out} --arch ${arch} --stub ${dir}/quorin-extractor ${entries}
    DEPENDS quorin-pack quorin-extractor-release-${arch} ${dir}/quorin-extractor ${dir}/quorin-setup
            ${QUORIN_DEMO_DOCUMENTS}
    COMMENT "Packing the release's demo installer for ${arch}"
    VERBATIM)
  add_custom_target(quorin-demo-release-${arch} ALL DEPENDS ${out})
endfunction()

# Sources make-build-root fetched beside the roots, built into the released
# programs a function at a time: the zstd decoder, and what the signature
# check takes of libsodium. Without one, the root's whole static library is
# linked in instead.
function(quorin_root_source var name)
  set(dir "${QUORIN_ROOTS}/sources/${name}")
  if(NOT EXISTS "${dir}/.quorin-source")
    if(QUORIN_CI)
      message(FATAL_ERROR "QUORIN_CI: no ${name} source in ${dir} (scripts/make-build-root)")
    endif()
    set(dir "")
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()
quorin_root_source(quorin_zstd_source libzstd)
quorin_root_source(quorin_sodium_source libsodium)

add_custom_target(quorin-extractor-release ALL)
add_custom_target(quorin-pack-release ALL)
set(QUORIN_RELEASE_ARCHES "" CACHE INTERNAL "Architectures whose released stub is built against a root")
set(release_arches)
foreach(arch ${arches})
  if(NOT arch MATCHES "^(x86_64|aarch64)$")
    message(FATAL_ERROR "QUORIN_STUB_ARCHES: unknown architecture '${arch}' (x86_64, aarch64)")
  endif()
  quorin_root_of(${arch} root)
  if(NOT root AND QUORIN_CI)
    # CI must test what is shipped: the stubs built against the roots.
    message(FATAL_ERROR "QUORIN_CI: no Debian 11 root for ${arch} in ${QUORIN_ROOTS} (scripts/make-build-root)")
  endif()
  if(NOT root)
    if(arch STREQUAL quorin_host_arch)
      message(WARNING "No Debian 11 root for ${arch} in ${QUORIN_ROOTS}: the released stub is built for "
                      "this machine's C library and needs it where it runs. Run scripts/make-build-root.")
      set(strip_tool ${CMAKE_STRIP})
      if(NOT strip_tool)
        set(strip_tool ${QUORIN_STRIP})
      endif()
      quorin_release_stub(${arch} $<TARGET_FILE:quorin-extractor-bare> quorin-extractor-bare ${strip_tool}
                          $<TARGET_FILE:quorin-setup> quorin-setup)
    else()
      message(WARNING "No Debian 11 root for ${arch} in ${QUORIN_ROOTS}: no ${arch} stub (scripts/make-build-root)")
    endif()
    continue()
  endif()
  if(NOT QUORIN_LLVM_STRIP)
    message(FATAL_ERROR "llvm-strip is needed to build the released stubs (scripts/install-deps)")
  endif()
  set(bin ${CMAKE_BINARY_DIR}/stub-${arch})
  set(bare ${bin}/stub/quorin-extractor-bare)
  ExternalProject_Add(quorin-stub-${arch}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${bin}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=MinSizeRel
      # Link-time optimisation takes about 2% off (measured on x86_64).
      -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON
      -DQUORIN_STUB_ONLY=ON
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchains/debian-root.cmake
      -DQUORIN_TARGET_ARCH=${arch}
      -DQUORIN_TARGET_ROOT=${root}
      -DQUORIN_ZSTD_SOURCE=${quorin_zstd_source}
      -DQUORIN_SODIUM_SOURCE=${quorin_sodium_source}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${bin} --target quorin-extractor-bare quorin-setup quorin-demo
                  -j ${QUORIN_STUB_JOBS}
    # The nested build knows its own sources: asking it each time costs
    # little and never leaves a released stub older than the code.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${bare} ${bin}/bin/quorin-setup ${bin}/demo/quorin-demo ${bin}/demo/libquorin-greet.so
                     ${bin}/demo/libquorin-frame.so
    INSTALL_COMMAND ""
    STEP_TARGETS build)
  quorin_release_stub(${arch} ${bare} quorin-stub-${arch} ${QUORIN_LLVM_STRIP} ${bin}/bin/quorin-setup quorin-stub-${arch})
  quorin_release_packer(${arch} ${root})
  quorin_release_demo(${arch} ${bin}/demo)
  list(APPEND release_arches ${arch})
endforeach()
set(QUORIN_RELEASE_ARCHES "${release_arches}" CACHE INTERNAL "Architectures whose released stub is built against a root")
