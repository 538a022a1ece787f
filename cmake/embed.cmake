# Writes OUT, a header holding the bytes of IN as the array NAME, so that a file of the source
# tree is built into the program exactly as it is installed.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
# Sixteen bytes a line keeps the header readable.
string(REPEAT "." 32 line)
string(REGEX REPLACE "(${line})" "\\1\n  " hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
math(EXPR count "${digits} / 2")
set(text "#pragma once\n// Written by the build from ${IN}.\ninline constexpr char ${NAME}[${count} + 1] = {\n  ${bytes}'\\0'};\ninline constexpr unsigned long ${NAME}Size = ${count};\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
