# Read by cpack before it packages: a Debian package installs below /usr, never /usr/local.
if(NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The Debian package is made from a tree configured with "
                      "-DCMAKE_INSTALL_PREFIX=/usr (this one installs to "
                      "${CPACK_PACKAGING_INSTALL_PREFIX})")
endif()
