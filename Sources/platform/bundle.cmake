# The platform bundle the controller takes: every job's simulated
# implementation for tests, and (below) the real Linux one.
add_library(tavelo_platform_sim ${CMAKE_CURRENT_LIST_DIR}/sim/SimPlatform.cpp)
target_link_libraries(tavelo_platform_sim PUBLIC
  tavelo_base
  tavelo_platform_network_sim
  tavelo_platform_capture_sim
  tavelo_platform_compression_sim
  tavelo_platform_displays_sim
  tavelo_platform_events_sim
  tavelo_platform_process_sim
  tavelo_platform_permissions_sim
  tavelo_platform_workspace_sim
  tavelo_platform_application_sim)

# Fragments are read in name order, so test for the sources the Linux
# capture and compression targets are made of, not for the targets.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/linux/CaptureX11.cpp AND
   EXISTS ${CMAKE_CURRENT_LIST_DIR}/linux/CompressLibav.cpp)
  add_library(tavelo_platform_linux ${CMAKE_CURRENT_LIST_DIR}/linux/LinuxPlatform.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/linux/X11EarlierRun.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/linux/X11Session.cpp)
  target_link_libraries(tavelo_platform_linux PUBLIC
    tavelo_base
    tavelo_platform_network_linux
    tavelo_platform_network_web
    tavelo_platform_capture_linux
    tavelo_platform_compression_linux
    tavelo_platform_displays_linux
    tavelo_platform_events_linux
    tavelo_platform_process_linux
    tavelo_platform_permissions_linux
    tavelo_platform_workspace_linux
    tavelo_platform_application
    PRIVATE PkgConfig::TAVELO_XCB_RANDR)
endif()
