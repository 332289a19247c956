# Run by cpack once the Debian packages' files are staged, one folder per
# component: each package gets the licence as Debian's copyright file,
# /usr/share/doc/PACKAGE/copyright. CPACK_WINDOWPLAY_DEB_PACKAGES pairs each
# component with its package's name.
foreach(pair IN LISTS CPACK_WINDOWPLAY_DEB_PACKAGES)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(doc "${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  configure_file("${CPACK_RESOURCE_FILE_LICENSE}" "${doc}/copyright" COPYONLY)
  file(CHMOD "${doc}/copyright" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
