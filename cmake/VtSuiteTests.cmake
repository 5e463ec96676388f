# Included by ctest (a TEST_INCLUDE_FILES entry of vt_add_test's SUITE_PROCESS mode): one
# ctest test per GoogleTest suite of VT_SUITE_BINARY, named "<suite>.*" and running that
# suite's cases in one process, so that they share what the process starts once (the
# programs a global environment or SetUpTestSuite brings up). The list is read from the
# binary when ctest runs, as gtest_discover_tests' PRE_TEST mode does; the properties in
# VT_SUITE_PROPERTIES go on every suite's test.
if(NOT EXISTS "${VT_SUITE_BINARY}")
  add_test("${VT_SUITE_NAME}_NOT_BUILT" "${VT_SUITE_NAME}_NOT_BUILT")
  return()
endif()
execute_process(COMMAND "${VT_SUITE_BINARY}" --gtest_list_tests
  WORKING_DIRECTORY "${VT_SUITE_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  add_test("${VT_SUITE_NAME}_NOT_LISTED" "${VT_SUITE_NAME}_NOT_LISTED")
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suites start in the first column ("Rows/GatewayPbxRefusedCall." and, for a typed
  # suite, a "  # TypeParam = ..." comment); their cases are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    add_test("${suite}.*" "${VT_SUITE_BINARY}" "--gtest_filter=${suite}.*")
    # A skipped case fails its suite: the suite's other cases may have passed, so the
    # test cannot count as skipped, and these suites' peers are all installed.
    set_tests_properties("${suite}.*" PROPERTIES WORKING_DIRECTORY "${VT_SUITE_WORKING_DIR}"
      FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${VT_SUITE_PROPERTIES})
  endif()
endforeach()
