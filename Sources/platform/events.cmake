# Events: synthetic mouse and scroll events, cursor position, double-click interval.
add_library(tavelo_platform_events INTERFACE)
target_link_libraries(tavelo_platform_events INTERFACE tavelo_base)

pkg_check_modules(TAVELO_XCB_XTEST REQUIRED IMPORTED_TARGET xcb xcb-xtest)
add_library(tavelo_platform_events_linux STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/EventsX11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/X11HeldButtons.cpp
)
target_link_libraries(tavelo_platform_events_linux
  PUBLIC tavelo_platform_events
  PRIVATE PkgConfig::TAVELO_XCB_XTEST)

add_library(tavelo_platform_events_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sim/EventsSim.cpp
)
target_link_libraries(tavelo_platform_events_sim PUBLIC tavelo_platform_events)
