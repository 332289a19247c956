# Run by cpack for each generator: the Debian packages install into /usr,
# and the paths in their package files were fixed when the build was
# configured.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_WINDOWPLAY_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The Debian packages install into /usr: configure the build with "
    "-DCMAKE_INSTALL_PREFIX=/usr (this one has ${CPACK_WINDOWPLAY_INSTALL_PREFIX})")
endif()
