# quorin_add_test(NAME SOURCES... LIBS...): one GoogleTest binary registered with ctest.
function(quorin_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}"
                       ENVIRONMENT "QUORIN_BUILD_DIR=${CMAKE_BINARY_DIR};QUORIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
include(GoogleTest OPTIONAL)
