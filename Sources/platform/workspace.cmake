# Workspace: opening links (the settings pages) with the desktop's programs.
add_library(tavelo_platform_workspace ${CMAKE_CURRENT_LIST_DIR}/Workspace.cpp)

add_library(tavelo_platform_workspace_linux ${CMAKE_CURRENT_LIST_DIR}/linux/WorkspaceLinux.cpp)
target_link_libraries(tavelo_platform_workspace_linux
  PUBLIC tavelo_platform_workspace tavelo_platform_process)

add_library(tavelo_platform_workspace_sim INTERFACE)
target_link_libraries(tavelo_platform_workspace_sim INTERFACE tavelo_platform_workspace)
