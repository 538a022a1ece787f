# Writes OUT with the release number and the current git commit; the file is only touched when
# its text changes, so an unchanged commit rebuilds nothing.
execute_process(COMMAND git rev-parse --short HEAD
                WORKING_DIRECTORY ${SRC}
                OUTPUT_VARIABLE id OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  set(id "")
endif()
set(text "#pragma once\n// Written by the build: the release number and the build identifier (the git commit).\ninline constexpr const char* kVersion = \"${VERSION}\";\ninline constexpr const char* kBuild = \"${id}\";\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed(${OUT} "${text}")
