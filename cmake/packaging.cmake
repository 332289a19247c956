# The packages `cmake --build BUILD --target package` makes from what
# cmake/install.cmake installs: on Linux two Debian packages, the runtime
# named after the soname and libwindowplay-dev; on Windows one zip per
# architecture, windowplay-VERSION-win64.zip or -win32.zip.
set(CPACK_PACKAGE_NAME windowplay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The windowplay authors")
set(CPACK_PACKAGE_CONTACT "The windowplay authors")
# Each Debian package's summary is the first line of its description.
set(wp_summary "plays one media file into a window the host owns")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  # Everything in one zip, under a folder of the package's name.
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_STRIP_FILES ON)
  # Debian's name for the package of libwindowplay.so.0.1.
  get_target_property(wp_soversion windowplay SOVERSION)
  set(WINDOWPLAY_DEB_RUNTIME libwindowplay${wp_soversion})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${WINDOWPLAY_DEB_RUNTIME})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${wp_summary}
windowplay is a small embeddable media-playback library: a host opens a
media file into an X11 window it owns and drives the player through plain
C functions. Playback runs on GStreamer; sound goes to PulseAudio or ALSA.

This package has the shared library.")
  # The libraries it links, as dpkg-shlibdeps finds them, and the GStreamer
  # elements every file needs (decodebin3, audioconvert, appsink); the
  # demuxers and decoders of common files, and the ALSA output, are
  # recommended.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "gstreamer1.0-plugins-base")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-alsa")
  # A shlibs file, so that programs packaged against it depend on it; and
  # ldconfig run by dpkg's trigger, as for Debian's own libraries (the
  # scripts stand in for the ones CPack would write to call it).
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/deb/runtime/triggers
    ${CMAKE_CURRENT_LIST_DIR}/deb/runtime/postinst
    ${CMAKE_CURRENT_LIST_DIR}/deb/runtime/postrm)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libwindowplay-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${WINDOWPLAY_DEB_RUNTIME} (= ${PROJECT_VERSION})")
  # Python's byte code for windowplay.py is removed with it.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/development/prerm.in
    ${PROJECT_BINARY_DIR}/deb/development/prerm @ONLY)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/development/prerm)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${wp_summary} (development files)
windowplay is a small embeddable media-playback library: a host opens a
media file into an X11 window it owns and drives the player through plain
C functions.

This package has what a host is built with: the header, the pkg-config
file, the CMake package, the Python (ctypes) and C# declarations, and the
README.")
  # Each package carries the licence, as Debian's copyright file.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb/copyright.cmake)
  set(CPACK_WINDOWPLAY_DEB_PACKAGES "runtime=${WINDOWPLAY_DEB_RUNTIME};development=libwindowplay-dev")
  # Debian's packages install into /usr, and the paths in the package
  # files were fixed when the build was configured.
  set(CPACK_WINDOWPLAY_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/deb/check_prefix.cmake)
endif()

include(CPack)
