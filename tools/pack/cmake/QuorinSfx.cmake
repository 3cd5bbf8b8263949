# QuorinSfx: installers of a CMake project's install tree, made by CPack.
#
#   find_package(QuorinSfx REQUIRED)
#   set(CPACK_GENERATOR External)               # or: cpack -G External
#   set(CPACK_QUORIN_SFX_README ${CMAKE_SOURCE_DIR}/README.txt)
#   include(CPack)
#
# `cpack -G External` then installs the project into a staging folder and
# runs `quorin-pack create --tree` on it: ${CPACK_PACKAGE_FILE_NAME}-setup
# in the build folder, an installer whose quorin-setup installs the tree
# below ~/.local (a user) or /usr/local (root) unless told otherwise.
#
# Settings, each read when cpack runs (set them before include(CPack)):
#   CPACK_QUORIN_SFX_TITLE       the dialog's caption
#                                (default "${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION} Setup")
#   CPACK_QUORIN_SFX_PRODUCT     the name quorin-setup shows and records
#                                (default ${CPACK_PACKAGE_NAME})
#   CPACK_QUORIN_SFX_README      the read-me text (default ${CPACK_RESOURCE_FILE_README})
#   CPACK_QUORIN_SFX_INSTALL_TO  the default destination (--install-to)
#   CPACK_QUORIN_SFX_ARCH        x86_64 or aarch64 (default: the packer's own)
#   CPACK_QUORIN_SFX_TREE_CODEC  zstd (default) or xz
#   CPACK_QUORIN_SFX_LEVEL       the tree's compression level
#   CPACK_QUORIN_SFX_PACK        the quorin-pack to run (default: the one
#                                installed beside this file)
#
# The same file is CPack's package script: run by cpack, it makes the
# installer from the staged tree.

if(NOT CPACK_TEMPORARY_DIRECTORY)
  # find_package / include: point CPack's External generator here.
  get_filename_component(_quorin_sfx_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  find_program(QUORIN_SFX_PACK quorin-pack HINTS "${_quorin_sfx_prefix}/bin" NO_DEFAULT_PATH)
  find_program(QUORIN_SFX_PACK quorin-pack)
  if(NOT QUORIN_SFX_PACK)
    set(QuorinSfx_FOUND FALSE)
    set(QuorinSfx_NOT_FOUND_MESSAGE "quorin-pack not found beside ${CMAKE_CURRENT_LIST_FILE} nor on PATH")
    return()
  endif()
  set(QuorinSfx_FOUND TRUE)
  if(NOT CPACK_QUORIN_SFX_PACK)
    set(CPACK_QUORIN_SFX_PACK "${QUORIN_SFX_PACK}")
  endif()
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")
  # The whole install tree goes into one installer.
  set(CPACK_MONOLITHIC_INSTALL ON)
  return()
endif()

# ---- run by cpack, after staging ----------------------------------------------------
if(NOT CPACK_QUORIN_SFX_TITLE)
  set(CPACK_QUORIN_SFX_TITLE "${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION} Setup")
endif()
if(NOT CPACK_QUORIN_SFX_PRODUCT)
  set(CPACK_QUORIN_SFX_PRODUCT "${CPACK_PACKAGE_NAME}")
endif()
if(NOT CPACK_QUORIN_SFX_README)
  set(CPACK_QUORIN_SFX_README "${CPACK_RESOURCE_FILE_README}")
endif()
# What the project installed, below the prefix it was staged with.
set(tree "${CPACK_TEMPORARY_DIRECTORY}")
if(CPACK_PACKAGING_INSTALL_PREFIX AND IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(tree "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_PACKAGING_INSTALL_PREFIX}")
endif()
set(out "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-setup")
set(command "${CPACK_QUORIN_SFX_PACK}" create -o "${out}" --title "${CPACK_QUORIN_SFX_TITLE}"
            --product "${CPACK_QUORIN_SFX_PRODUCT}")
if(CPACK_QUORIN_SFX_README)
  list(APPEND command --readme "${CPACK_QUORIN_SFX_README}")
endif()
foreach(setting INSTALL_TO:--install-to ARCH:--arch TREE_CODEC:--tree-codec LEVEL:--level)
  string(REPLACE ":" ";" pair "${setting}")
  list(GET pair 0 name)
  list(GET pair 1 option)
  if(CPACK_QUORIN_SFX_${name})
    list(APPEND command ${option} "${CPACK_QUORIN_SFX_${name}}")
  endif()
endforeach()
list(APPEND command --tree "${tree}")
execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quorin-pack create failed (${status})")
endif()
if(CMAKE_VERSION VERSION_LESS 3.19)
  # Older CPack does not collect what the script made: copied by hand.
  file(COPY "${out}" DESTINATION "${CPACK_PACKAGE_DIRECTORY}")
else()
  set(CPACK_EXTERNAL_BUILT_PACKAGES "${out}")
endif()
