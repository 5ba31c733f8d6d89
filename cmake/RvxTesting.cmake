# rvx_add_test(NAME name LABEL label SOURCES ... LIBS ...)
# One GoogleTest executable; every test case becomes a CTest test carrying the label.
function(rvx_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} rvx_testsupport GTest::gtest GTest::gmock)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL})
  # The environment (offscreen Qt, source folder, leak suppressions for child programs) is
  # set up by the test support's main(), so it holds however the test is started.
endfunction()
