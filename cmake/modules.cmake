# sk_module(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]): one static library per module folder.
function(sk_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(sk_${name} STATIC ${M_SOURCES})
  target_include_directories(sk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(sk_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# sk_test(name SOURCES ... DEPS ...): a GoogleTest binary whose cases carry the label "unit".
function(sk_test name)
  if(NOT SK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} sk_test_support GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} PROPERTIES LABELS unit TIMEOUT 120 DISCOVERY_TIMEOUT 60)
endfunction()
