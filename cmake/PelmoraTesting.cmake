# pelmora_add_test(NAME SOURCES... [LIBS ...]): one GoogleTest binary a
# component, registered with CTest. Every test gets a fresh emulated PC of its
# own through PELMORA_TEST_TMP, which the test fixtures use for their folders.
# Each test is labelled with its binary's name, so a run can pick binaries.
if(PELMORA_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(pelmora_add_test name)
  if(NOT PELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} pelmora_test_support GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 30
    # One value a property: the discovered tests' properties take no lists.
    PROPERTIES ENVIRONMENT "PELMORA_BIN_DIR=${PELMORA_BIN_DIR}" ENVIRONMENT_MODIFICATION "PELMORA_UI=set:text"
      LABELS ${name})
endfunction()
