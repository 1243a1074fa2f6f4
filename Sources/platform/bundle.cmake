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
