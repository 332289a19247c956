# Wayland protocol code, generated at build time by wayland-scanner from the
# XML Debian's wayland-protocols installs (never committed).
#
#   wp_wayland_protocol(TARGET PATH)
# adds to TARGET the client header and the interface code of the protocol at
# PATH under the wayland-protocols folder (stable/viewporter/viewporter.xml):
# TARGET includes "viewporter-client-protocol.h". The interface code is
# private to TARGET's binary, so two that each generate it do not clash.
find_program(WP_WAYLAND_SCANNER wayland-scanner REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_get_variable(wp_protocols_dir wayland-protocols pkgdatadir)
if(NOT wp_protocols_dir)
  message(FATAL_ERROR "wayland-protocols not found (Debian's wayland-protocols package)")
endif()
# For every folder that calls the function below, as the scanner's path is.
set(WP_WAYLAND_PROTOCOLS_DIR ${wp_protocols_dir} CACHE INTERNAL "the wayland-protocols XML")

function(wp_wayland_protocol target path)
  get_filename_component(name ${path} NAME_WE)
  set(xml ${WP_WAYLAND_PROTOCOLS_DIR}/${path})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols/${target})
  set(header ${dir}/${name}-client-protocol.h)
  set(code ${dir}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header} ${code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${WP_WAYLAND_SCANNER} client-header ${xml} ${header}
    COMMAND ${WP_WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml}
    COMMENT "Generating the ${name} protocol for ${target}")
  target_sources(${target} PRIVATE ${header} ${code})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
