# quorin_add_test(NAME SOURCES... LIBS...): one GoogleTest binary registered
# with ctest, on the shared test support (tests/support).
function(quorin_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quorin_test_support GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
include(GoogleTest OPTIONAL)

# quorin_compile_rc(OUTPUT SCRIPT INCLUDES... DEFINES... DEPENDS...): a .rc script
# compiled by the real resource compiler into a .RES image (UTF-8 source, no
# system headers: the scripts include only our own).
function(quorin_compile_rc output script)
  cmake_parse_arguments(rc "" "" "INCLUDES;DEFINES;DEPENDS" ${ARGN})
  set(includes "")
  foreach(dir ${rc_INCLUDES})
    list(APPEND includes -I ${dir})
  endforeach()
  foreach(define ${rc_DEFINES})
    list(APPEND includes -D ${define})
  endforeach()
  get_filename_component(name ${script} NAME)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${QUORIN_WINDRES} --preprocessor=${QUORIN_RC_CPP} --preprocessor-arg=-nostdinc -c 65001
            ${includes} -J rc -O res -i ${script} -o ${output}
    DEPENDS ${script} ${rc_DEPENDS}
    COMMENT "windres ${name}"
    VERBATIM)
endfunction()

# An INTERFACE target for a system library linked statically (its lib*.a),
# for the builds that do not compile the library from its source.
function(quorin_system_static_library target header archive)
  find_path(${target}_INCLUDE_DIR ${header} REQUIRED)
  find_library(${target}_ARCHIVE NAMES ${archive} REQUIRED)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${${target}_INCLUDE_DIR})
  target_link_libraries(${target} INTERFACE ${${target}_ARCHIVE})
endfunction()
