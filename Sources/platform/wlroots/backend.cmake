# wlroots compositors (sway): displays through sway's IPC, capture and input
# through wlroots' Wayland protocols (screencopy, virtual pointer), whose
# vendored XML wayland-scanner turns into C here.
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(TAVELO_WLROOTS_DEPS REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(_wayland_scanner wayland-scanner wayland_scanner)
if(NOT _wayland_scanner)
  find_program(_wayland_scanner wayland-scanner REQUIRED)
endif()
set(_wlr_generated ${CMAKE_CURRENT_BINARY_DIR}/wlroots-protocols)
file(MAKE_DIRECTORY ${_wlr_generated})
set(_wlr_protocol_sources)
foreach(_protocol wlr-screencopy-unstable-v1 wlr-virtual-pointer-unstable-v1)
  set(_xml ${CMAKE_CURRENT_LIST_DIR}/protocol/${_protocol}.xml)
  add_custom_command(
    OUTPUT ${_wlr_generated}/${_protocol}-client.h ${_wlr_generated}/${_protocol}.c
    COMMAND ${_wayland_scanner} client-header ${_xml} ${_wlr_generated}/${_protocol}-client.h
    COMMAND ${_wayland_scanner} private-code ${_xml} ${_wlr_generated}/${_protocol}.c
    DEPENDS ${_xml}
    VERBATIM)
  list(APPEND _wlr_protocol_sources ${_wlr_generated}/${_protocol}.c
       ${_wlr_generated}/${_protocol}-client.h)
endforeach()

add_library(tavelo_platform_wlroots STATIC
  ${_wlr_protocol_sources}
  ${CMAKE_CURRENT_LIST_DIR}/SwayIpc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SwayOutputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DisplaysSway.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaylandGlobals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CaptureSway.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EventsSway.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SwayPlatform.cpp
)
target_include_directories(tavelo_platform_wlroots PUBLIC ${_wlr_generated})
target_link_libraries(tavelo_platform_wlroots
  PUBLIC tavelo_platform_displays tavelo_platform_capture tavelo_platform_events
         tavelo_platform_permissions tavelo_platform_capture_common
         nlohmann_json::nlohmann_json PkgConfig::TAVELO_WLROOTS_DEPS Threads::Threads
  PRIVATE tavelo_base)
list(APPEND TAVELO_DESKTOP_BACKENDS tavelo_platform_wlroots)
