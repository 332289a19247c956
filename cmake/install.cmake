# What `cmake --install` puts in place: the shared library (with its soname),
# the public header, a pkg-config file and a CMake package giving
# windowplay::windowplay, the Python and C# declarations, the README and the
# licence. Both package files find the installed copy from where they lie,
# so a tree installed with `cmake --install --prefix DIR` works anywhere.
#
# Two components, as the Linux packages split them (cmake/packaging.cmake):
# runtime, the library a program loads; development, what a host is built
# with. A Windows build adds the demo host and the DLL's debug symbols.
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
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/windowplay.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(WIN32)
  # The export list both import libraries are made from, for a toolchain
  # that makes its own.
  install(FILES ${PROJECT_SOURCE_DIR}/exports/windowplay.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
# A MinGW build's import library for MSVC's linker, and the DLL's debug
# symbols, beside the DLL where a debugger looks for them (exports/).
if(TARGET windowplay_msvc_import_lib)
  install(FILES ${PROJECT_BINARY_DIR}/exports/windowplay.lib
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
if(MINGW)
  install(FILES ${PROJECT_BINARY_DIR}/exports/windowplay.dll.debug
    DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development)
endif()
# The Windows demo host with its sample clip beside it, where it looks.
if(WIN32 AND TARGET windowplay-demo)
  install(TARGETS windowplay-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
  if(TARGET windowplay_demo_sample)
    install(FILES ${PROJECT_BINARY_DIR}/demo/windowplay-sample.mp4 DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
  endif()
endif()

# The declarations for Python (ctypes) and C# (P/Invoke). On Linux the Python
# module goes where Debian's python3 finds it for the prefix /usr; on
# Windows both go to share/windowplay.
set(WINDOWPLAY_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/windowplay)
if(WIN32)
  set(wp_python_dir ${WINDOWPLAY_SHARE_DIR})
else()
  set(wp_python_dir lib/python3/dist-packages)
endif()
set(WINDOWPLAY_INSTALL_PYTHONDIR ${wp_python_dir} CACHE STRING
  "Where windowplay.py is installed, relative to the prefix")
install(FILES ${PROJECT_SOURCE_DIR}/demo/hosts/windowplay.py
  DESTINATION ${WINDOWPLAY_INSTALL_PYTHONDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/demo/hosts/WindowPlay.cs
  DESTINATION ${WINDOWPLAY_SHARE_DIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)

set(WINDOWPLAY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/windowplay)
install(EXPORT windowplayTargets
  NAMESPACE windowplay::
  DESTINATION ${WINDOWPLAY_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/windowplayConfig.cmake.in
  ${PROJECT_BINARY_DIR}/windowplayConfig.cmake
  INSTALL_DESTINATION ${WINDOWPLAY_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/windowplayConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/windowplayConfig.cmake
  ${PROJECT_BINARY_DIR}/windowplayConfigVersion.cmake
  DESTINATION ${WINDOWPLAY_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix relative to the .pc file's own folder, but for the
# system's /usr, where the plain paths let pkg-config leave out the default
# -I and -L. No private requirements: no static library is installed, and
# the shared one carries its own links, so a host needs none of the
# platform's development files.
set(WINDOWPLAY_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR
    IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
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
configure_file(${CMAKE_CURRENT_LIST_DIR}/windowplay.pc.in ${PROJECT_BINARY_DIR}/windowplay.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/windowplay.pc
  DESTINATION ${WINDOWPLAY_PC_DIR} COMPONENT development)
