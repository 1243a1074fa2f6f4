# GNOME on Wayland: displays, capture and input through Mutter's D-Bus
# services (GDBus) and PipeWire.
pkg_check_modules(TAVELO_GNOME_DEPS REQUIRED IMPORTED_TARGET gio-2.0 libpipewire-0.3 xcb)
add_library(tavelo_platform_gnome STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MutterBus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MutterCurrentState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MutterLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MutterMonitorsConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MutterSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PipeWireConsumer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DisplaysMutter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CaptureMutter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EventsMutter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XwaylandPointer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GnomePlatform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionOwner.cpp
)
target_link_libraries(tavelo_platform_gnome
  PUBLIC tavelo_platform_displays tavelo_platform_capture tavelo_platform_events
         tavelo_platform_permissions tavelo_platform_capture_common
         PkgConfig::TAVELO_GNOME_DEPS Threads::Threads
  PRIVATE tavelo_base)
list(APPEND TAVELO_DESKTOP_BACKENDS tavelo_platform_gnome)
