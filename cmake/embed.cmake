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
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed(${OUT} "${text}")
