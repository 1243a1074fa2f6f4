# Processes: running adb as a child process, and the environment queries that
# locating it needs.
add_library(tavelo_platform_process INTERFACE)
target_link_libraries(tavelo_platform_process INTERFACE tavelo_base)

add_library(tavelo_platform_process_linux ${CMAKE_CURRENT_LIST_DIR}/linux/PosixProcesses.cpp)
target_link_libraries(tavelo_platform_process_linux PUBLIC tavelo_platform_process)

add_library(tavelo_platform_process_sim ${CMAKE_CURRENT_LIST_DIR}/sim/SimProcesses.cpp)
target_link_libraries(tavelo_platform_process_sim PUBLIC tavelo_platform_process)
