# pelmora_add_test(NAME SOURCES... [LIBS ...] [ALSO_WITH VAR=VALUE...]): one
# GoogleTest binary a component, registered with CTest. Every test gets a
# fresh emulated PC of its own through PELMORA_TEST_TMP, which the test
# fixtures use for their folders. Each test is labelled with its binary's
# name, so a run can pick binaries. Each ALSO_WITH runs the whole binary
# once more with that variable set, its tests named VALUE:Suite.Test, as one
# suite runs under each configuration.
if(PELMORA_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(pelmora_add_test name)
  if(NOT PELMORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ALSO_WITH" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} pelmora_test_support GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 30
    # One value a property: the discovered tests' properties take no lists.
    PROPERTIES ENVIRONMENT "PELMORA_BIN_DIR=${PELMORA_BIN_DIR}" ENVIRONMENT_MODIFICATION "PELMORA_UI=set:text"
      LABELS ${name})
  foreach(setting IN LISTS ARG_ALSO_WITH)
    string(REGEX REPLACE "^[^=]*=" "" value "${setting}")
    string(REGEX REPLACE "=.*$" "" variable "${setting}")
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 30
      TEST_PREFIX "${value}:"
      TEST_LIST ${name}_${value}_TESTS
      PROPERTIES ENVIRONMENT "PELMORA_BIN_DIR=${PELMORA_BIN_DIR}" LABELS ${name})
    # Set once the tests are known, as the discovered tests' properties take
    # no second variable.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_${value}_environment.cmake)
    file(WRITE ${script}
      "foreach(test IN LISTS ${name}_${value}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT_MODIFICATION \"PELMORA_UI=set:text;${variable}=set:${value}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endforeach()
endfunction()
