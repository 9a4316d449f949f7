# Unity builds for the test executables: CMake compiles a target's test sources
# in batches, each batch one translation unit that includes its sources, so
# the headers (GoogleTest, Asio, the record declarations) are parsed, and the
# templates the sources share (codecs, coroutine frames, fixtures) are
# instantiated and compiled, once per batch instead of once per source. That
# is most of a test source's compile time: four record tests took 68 s of
# processor time one by one and 41 s as one batch. (Precompiled headers were
# measured too and did not pay: loading one costs about what parsing
# GoogleTest does.)
# qv_test applies it, so a new test executable gets it without asking; so does
# qv_library for the heavy libraries named in QV_UNITY_LIBRARIES (their own
# sources parse the same record, Asio and JSON headers one by one otherwise).
# Sources over the asynchronous runtime (linking quorvanta_async, directly or
# not) go in smaller batches: one such source alone can take over 2 GB to
# compile, and a 2-core CI machine runs two compile jobs in about 7 GB.
# The sources of a batch share one translation unit: helpers in an anonymous
# namespace and names brought in by `using` must not clash between the files
# of one target (give a file's log target constant a name of its own, share a
# helper through a header rather than copying it). A source with compile
# options of its own stays out of the batches. -DQV_UNITY=OFF compiles each
# source on its own.
option(QV_UNITY "Compile the test executables' and the heavy libraries' sources in batches (unity build)" ON)
set(QV_UNITY_BATCH 8 CACHE STRING "Test sources per unity batch")
set(QV_UNITY_BATCH_ASYNC 3 CACHE STRING "Sources per unity batch for targets over the asynchronous runtime (0 or 1: none)")
set(QV_UNITY_LIBRARIES quorvanta_types quorvanta_net quorvanta_sync quorvanta_engine quorvanta_ui_core
  quorvanta_test_support CACHE STRING "Libraries whose own sources are compiled in batches")

# Whether <target> links <wanted>, directly or through other targets.
function(qv_links_transitively target wanted out)
  set(queue ${target})
  set(seen "")
  set(found OFF)
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    if(current STREQUAL wanted)
      set(found ON)
      break()
    endif()
    get_target_property(type ${current} TYPE)
    set(deps "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND deps ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND deps ${interface})
    endif()
    foreach(dep IN LISTS deps)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      if(TARGET ${dep})
        list(APPEND queue ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Decided at the end of the configuration, once every target's links are known.
function(qv_test_unity target)
  if(QV_UNITY)
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL qv_apply_unity [[${target}]])")
  endif()
endfunction()

# qv_library's part: only the libraries named in QV_UNITY_LIBRARIES.
function(qv_library_unity target)
  if(target IN_LIST QV_UNITY_LIBRARIES)
    qv_test_unity(${target})
  endif()
endfunction()

function(qv_apply_unity target)
  qv_links_transitively(${target} quorvanta_async over_async)
  if(over_async)
    if(QV_UNITY_BATCH_ASYNC LESS 2)
      return()
    endif()
    set(batch ${QV_UNITY_BATCH_ASYNC})
  else()
    set(batch ${QV_UNITY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # In a batch the source files are included files, and g++ takes a type of
    # their anonymous namespace held by a template's frame for one from a
    # header shared between translation units; it is not.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
