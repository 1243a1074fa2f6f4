# The process's usable CPU count, for sizing the converter's and encoder's threads.
add_library(tavelo_platform_cores_linux ${CMAKE_CURRENT_LIST_DIR}/linux/UsableCores.cpp)
