# Every target of the tree is declared through these helpers, so that warnings,
# include paths, install rules and test registration are the same everywhere.
include(GoogleTest)

add_library(vt_warnings INTERFACE)
target_compile_options(vt_warnings INTERFACE -Wall -Wextra $<$<BOOL:${VT_WERROR}>:-Werror>)

function(_vt_common target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${target} PRIVATE vt_warnings)
endfunction()

# vt_add_library(name [STATIC|SHARED|INTERFACE] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(vt_add_library name)
  cmake_parse_arguments(A "STATIC;SHARED;INTERFACE" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${name} INTERFACE ${A_PUBLIC_DEPS})
    return()
  endif()
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
    install(TARGETS ${name} LIBRARY DESTINATION bin)
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  _vt_common(${name})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# vt_add_program(name SOURCES ... [DEPS ...]) builds a program installed into bin/.
function(vt_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _vt_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# vt_link_fast_allocator(program) links jemalloc into a program whose threads make many
# small allocations per message or request: its per-thread caches serve them for less
# than glibc's shared arenas. Sanitizer builds keep the sanitizer's allocator.
find_library(VT_JEMALLOC_LIBRARY NAMES jemalloc)
function(vt_link_fast_allocator name)
  if(VT_JEMALLOC_LIBRARY AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_libraries(${name} PRIVATE ${VT_JEMALLOC_LIBRARY})
  endif()
endfunction()

# Tests that need the tree's or the build's folder include "VtTestPaths.hpp" (kept out of
# the compile flags so that a clone in another folder still hits the compiler cache).
configure_file(${CMAKE_CURRENT_LIST_DIR}/VtTestPaths.hpp.in ${PROJECT_BINARY_DIR}/VtTestPaths.hpp @ONLY)

# vt_add_test(name SOURCES ... [DEPS ...] [LABELS unit|component|e2e] [TIMEOUT s] [RUN_SERIAL]
#             [LOCK resource...] [SEPARATE file...])
# One GoogleTest binary; each test case becomes a ctest test carrying the labels. Cases
# run as separate processes in parallel; those that share state outside the process
# (a database, a Redis db index, a port range) name it with LOCK so they take turns.
# With SUITE_PROCESS each GoogleTest suite becomes one ctest test ("<suite>.*") whose cases
# run in one process: for end-to-end binaries whose global environment or SetUpTestSuite
# starts programs that the suite's cases share (TIMEOUT then bounds the whole suite).
function(vt_add_test name)
  cmake_parse_arguments(A "RUN_SERIAL;SUITE_PROCESS" "TIMEOUT" "SOURCES;DEPS;LABELS;LOCK;SEPARATE" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  _vt_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  # Test code is compiled for a quick build rather than for speed (a third less time than
  # -O2); the code under test keeps the build's optimisation.
  target_compile_options(${name} PRIVATE -Og)
  # SEPARATE: files compiled alone, outside the target's batches (they share a name with
  # another of its files).
  if(A_SEPARATE)
    set_source_files_properties(${A_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(NOT BUILD_TESTING)
    # Declared, so that dependencies on it still resolve, but never built by default.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  set(props LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
  if(A_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(A_LOCK)
    list(APPEND props RESOURCE_LOCK "${A_LOCK}")
  endif()
  if(A_SUITE_PROCESS)
    set(suites "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    file(GENERATE OUTPUT "${suites}" CONTENT
      "set(VT_SUITE_NAME [==[${name}]==])\nset(VT_SUITE_BINARY [==[$<TARGET_FILE:${name}>]==])\nset(VT_SUITE_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\nset(VT_SUITE_PROPERTIES [==[${props}]==])\ninclude([==[${PROJECT_SOURCE_DIR}/cmake/VtSuiteTests.cmake]==])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${suites}")
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# vt_add_bench(name SOURCES ... [DEPS ...]) builds a benchmark program; never run by ctest.
# With VT_BENCH off (the test command) it is still declared, but built only when named
# (ninja -C build/test relay_bench): no test needs it, so the test build skips its steps.
function(vt_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _vt_common(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(NOT VT_BENCH)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  set_property(GLOBAL APPEND PROPERTY VT_BENCH_TARGETS ${name})
endfunction()

# vt_add_fuzz(name SOURCES ... [DEPS ...]) builds a libFuzzer target when VT_FUZZ is on (clang only).
function(vt_add_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VT_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  _vt_common(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()
