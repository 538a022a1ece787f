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

# Modules loaded at run time by their first use, so that the libraries behind them cost nothing
# to sessions that never need them. Each build names itself with a token that its modules are
# built with and its program checks, so that a program and a module of different builds never mix.
if(NOT SK_MODULES_BUILD)
  string(RANDOM LENGTH 16 token)
  set(SK_MODULES_BUILD "${PROJECT_VERSION}-${token}" CACHE INTERNAL "Names this build to its modules")
endif()

# sk_plugin(target NAME file-name SOURCES ... [DEPS ...]): the module file-name.so, made in the
# build tree's lib/ and installed to <libdir>/skerrivane/. Only its entry function (declared with
# default visibility) is exported; the static libraries it takes stay its own.
function(sk_plugin target)
  cmake_parse_arguments(P "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${target} MODULE ${P_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${P_NAME} PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${P_DEPS})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  target_compile_definitions(${target} PRIVATE SK_MODULES_BUILD="${SK_MODULES_BUILD}")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/skerrivane)
endfunction()

# sk_plugin_loader(source owner target PREFIX): source, which loads the module target, learns
# where it is installed relative to the program (PREFIX_INSTALLED), where this build made it
# (PREFIX_BUILT), the build tree whose programs may load that one (SK_BUILD_TREE) and the build's
# token (SK_MODULES_BUILD); owner, the library holding source, has the module built with it.
function(sk_plugin_loader source owner target prefix)
  get_target_property(name ${target} OUTPUT_NAME)
  file(RELATIVE_PATH installed ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_LIBDIR}/skerrivane/${name}.so)
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
    "SK_MODULES_BUILD=\"${SK_MODULES_BUILD}\"" "SK_BUILD_TREE=\"${PROJECT_BINARY_DIR}\""
    "${prefix}_INSTALLED=\"${installed}\""
    "${prefix}_BUILT=\"$<TARGET_FILE:${target}>\"")
  add_dependencies(${owner} ${target})
endfunction()
