# What `cmake --install` puts in place: the shared library (with its soname),
# the public header, a pkg-config file and a CMake package giving
# windowplay::windowplay. Both files find the installed copy from where they
# lie, so a tree installed with `cmake --install --prefix DIR` works anywhere.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# 0.x: every minor version may change the interface.
set_target_properties(windowplay PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
# Hosts see the header in the source tree when building here, in the
# prefix once installed.
set_property(TARGET windowplay PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS windowplay EXPORT windowplayTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/windowplay.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# A MinGW build's import library for MSVC's linker (exports/), beside its own.
if(TARGET windowplay_msvc_import_lib)
  install(FILES ${PROJECT_BINARY_DIR}/exports/windowplay.lib
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

set(WINDOWPLAY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/windowplay)
install(EXPORT windowplayTargets
  NAMESPACE windowplay::
  DESTINATION ${WINDOWPLAY_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/windowplayConfig.cmake.in
  ${PROJECT_BINARY_DIR}/windowplayConfig.cmake
  INSTALL_DESTINATION ${WINDOWPLAY_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/windowplayConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/windowplayConfig.cmake
  ${PROJECT_BINARY_DIR}/windowplayConfigVersion.cmake
  DESTINATION ${WINDOWPLAY_CMAKE_DIR})

# pkg-config: the prefix relative to the .pc file's own folder.
set(WINDOWPLAY_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(WINDOWPLAY_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(WINDOWPLAY_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(WINDOWPLAY_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH WINDOWPLAY_PC_UP "/prefix/${WINDOWPLAY_PC_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" WINDOWPLAY_PC_UP "${WINDOWPLAY_PC_UP}")
  set(WINDOWPLAY_PC_PREFIX "\${pcfiledir}/${WINDOWPLAY_PC_UP}")
  set(WINDOWPLAY_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(WINDOWPLAY_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# Only a static link needs these; the shared library carries its own.
if(WIN32)
  set(WINDOWPLAY_PC_REQUIRES_PRIVATE "")
  set(WINDOWPLAY_PC_LIBS_PRIVATE "-lmf -lmfplat -lmfuuid -lole32 -lshlwapi -luuid")
else()
  set(WINDOWPLAY_PC_REQUIRES_PRIVATE
    "gstreamer-1.0 gstreamer-base-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-audio-1.0 gstreamer-pbutils-1.0 xcb xcb-shm")
  set(WINDOWPLAY_PC_LIBS_PRIVATE "-lpthread")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/windowplay.pc.in ${PROJECT_BINARY_DIR}/windowplay.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/windowplay.pc DESTINATION ${WINDOWPLAY_PC_DIR})
