# H.264 compression: the interface, the libavcodec and simulated implementations.
add_library(tavelo_platform_compression ${CMAKE_CURRENT_LIST_DIR}/Compression.cpp)
target_link_libraries(tavelo_platform_compression PUBLIC tavelo_platform_pixels)

add_library(tavelo_platform_compression_sim ${CMAKE_CURRENT_LIST_DIR}/sim/CompressSim.cpp)
target_link_libraries(tavelo_platform_compression_sim PUBLIC tavelo_platform_compression tavelo_base)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/linux/CompressLibav.cpp)
  pkg_check_modules(TAVELO_COMPRESSION_DEPS REQUIRED IMPORTED_TARGET libavcodec libavutil x264)
  add_library(tavelo_platform_compression_linux
    ${CMAKE_CURRENT_LIST_DIR}/linux/CompressAnnexB.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/CompressLibav.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/CompressLibavOptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/CompressLibavSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/CompressX264Session.cpp
  )
  target_link_libraries(tavelo_platform_compression_linux
    PUBLIC tavelo_platform_compression PRIVATE tavelo_base PkgConfig::TAVELO_COMPRESSION_DEPS)
endif()
