# The Debian package of what `cmake --install` installs: `ninja package` (or cpack in the build
# tree) writes skerrivane_<version>_<arch>.deb there. It installs where the tree was configured
# to install, which must be /usr: there the modules go to Debian's folder for the architecture
# (lib/<triplet>/skerrivane), where no ldconfig call is needed after installing or removing, so
# the package has no maintainer scripts and a removal leaves nothing of it.
set(SK_PACKAGE_MAINTAINER "Skerrivane developers <skerrivane@localhost>" CACHE STRING
    "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skerrivane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen terminal browser for gopher, gemini and finger")
# Lines of the long description; each becomes one indented line of the control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Shows gopher menus and documents, gemini pages (over TLS, trusting a server's"
  "certificate on first use), finger replies and local files and directories as"
  "pages with numbered links, and pictures in braille dots. Web addresses go to a"
  "text browser or to the desktop's browser, telnet addresses to telnet."
  "Registers itself as the desktop's handler of gemini:, gopher: and finger: links.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_prefix.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lynx | w3m | elinks, telnet, xdg-utils")
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps reads what the program and its two modules link (the modules are shared objects
# too, so OpenSSL and the image decoders are found although they are opened at run time).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# libcurl is opened by name when the first web address is fetched, so no binary names it and
# dpkg-shlibdeps cannot see it: the package holding the library this build compiled against is
# named here, with the version bound of its shlibs entry.
find_library(SK_CURL_RUNTIME NAMES ${SK_CURL_SONAME})
find_program(SK_DPKG_QUERY dpkg-query)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
if(SK_CURL_RUNTIME AND SK_DPKG_QUERY)
  # dpkg records the library as it was shipped, below /lib or /usr/lib (one folder on Debian).
  file(REAL_PATH ${SK_CURL_RUNTIME} curl_file)
  string(REGEX REPLACE "^/usr/" "/" curl_short ${curl_file})
  foreach(path ${SK_CURL_RUNTIME} ${curl_file} ${curl_short} /usr${curl_short})
    execute_process(COMMAND ${SK_DPKG_QUERY} -S ${path}
                    OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed)
      break()
    endif()
  endforeach()
  if(NOT failed AND owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
    set(curl_package ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
    set(curl_depends ${CMAKE_MATCH_1})
    execute_process(COMMAND ${SK_DPKG_QUERY} --control-show ${curl_package} shlibs
                    OUTPUT_VARIABLE shlibs ERROR_QUIET)
    # A shlibs line is "library soversion dependency", e.g. "libcurl 4 libcurl4 (>= 7.88.1)".
    string(REGEX MATCH "^libcurl\\.so\\.([0-9]+)$" soname ${SK_CURL_SONAME})
    if(shlibs MATCHES "(^|\n)libcurl ${CMAKE_MATCH_1} ([^\n]+)")
      set(curl_depends ${CMAKE_MATCH_2})
    endif()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS ${curl_depends})
  endif()
endif()
if(NOT CPACK_DEBIAN_PACKAGE_DEPENDS)
  message(STATUS "No Debian package holds ${SK_CURL_SONAME}: the package will not depend on it")
endif()

include(CPack)
