# Every project target gets the same warning set; the build stays warning-free.
# Warnings are errors for the project's own development and CI (the debug,
# asan, tsan and fuzz presets turn it on, and CI builds the optimized program
# with it too), never for someone who builds the program to run it: a newer
# compiler's new warning must not stop that build.
option(QV_WERROR "Treat compiler warnings as errors" OFF)
set(QV_WERROR_FLAG $<$<BOOL:${QV_WERROR}>:-Werror>)

add_library(qv_warnings INTERFACE)
target_compile_options(qv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough ${QV_WERROR_FLAG})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(qv_warnings INTERFACE -Wmisleading-indentation -Wduplicated-cond
    -Wlogical-op)
endif()

# Tests use GoogleTest macros that trip a few of the stricter warnings.
add_library(qv_test_warnings INTERFACE)
target_compile_options(qv_test_warnings INTERFACE -Wall -Wextra ${QV_WERROR_FLAG})

function(qv_library name)
  add_library(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qv_warnings)
  qv_library_unity(${name})  # cmake/Unity.cmake
endfunction()

# qv_test(<name> SOURCES ... LIBS ... [LABELS ...])
function(qv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
    qv_test_warnings)
  qv_test_unity(${name})  # cmake/Unity.cmake
  qv_add_suite_tests(${name} LABELS ${T_LABELS})  # cmake/TestSuites.cmake
endfunction()
