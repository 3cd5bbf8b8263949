# find_package(QuorinSfx): the CPack module installed beside the packer.
include("${CMAKE_CURRENT_LIST_DIR}/../quorin-sfx/QuorinSfx.cmake")
