# Displays: virtual monitors, their modes and display bounds.
add_library(tavelo_platform_displays INTERFACE)
target_link_libraries(tavelo_platform_displays INTERFACE tavelo_base)

pkg_check_modules(TAVELO_XCB_RANDR REQUIRED IMPORTED_TARGET xcb xcb-randr)
# The session's desktop is probed before the toolkit starts, Wayland's too.
pkg_check_modules(TAVELO_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
add_library(tavelo_platform_displays_linux STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/DisplaysX11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/DisplaysX11Core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/DisplaysX11CoreWatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/DisplaysX11Leftovers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/DisplaysX11Timing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/SessionDesktop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/X11DisplayOwner.cpp
)
target_link_libraries(tavelo_platform_displays_linux
  PUBLIC tavelo_platform_displays
  PRIVATE PkgConfig::TAVELO_XCB_RANDR PkgConfig::TAVELO_WAYLAND_CLIENT Threads::Threads)

add_library(tavelo_platform_displays_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sim/DisplaysSim.cpp
)
target_link_libraries(tavelo_platform_displays_sim PUBLIC tavelo_platform_displays)
