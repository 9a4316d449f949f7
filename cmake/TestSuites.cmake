# Registers a test executable with CTest as one test per GoogleTest suite
# (`<suite>`, run as --gtest_filter=<suite>.*) rather than one per test. Each
# CTest test is a process, and a sanitized test executable takes up to half a
# second of processor time to start and to check for leaks at exit; one
# process per test spent more time starting than testing, on the 2-core CI
# machine minutes of it. The suites are listed from the built executable, as
# gtest_discover_tests does, after each link.
#
# A suite whose tests all skip counts as passed: CTest's skip pattern would
# also hide a failing test of the same suite.
set(QV_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ListSuites.cmake)

# qv_add_suite_tests(<target> [LABELS ...])
function(qv_add_suite_tests target)
  cmake_parse_arguments(S "" "" "LABELS" ${ARGN})
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  string(REPLACE ";" "," labels "${S_LABELS}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "TEST_LABELS=${labels}"
      -D "CTEST_FILE=${listed}" -P ${QV_LIST_SUITES_SCRIPT}
    BYPRODUCTS ${listed}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${listed}\")\n"
    "  include(\"${listed}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
