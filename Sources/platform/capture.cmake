# Screen capture: the NV12 picture type, the interface, X11 and simulated
# implementations.
add_library(tavelo_platform_pixels ${CMAKE_CURRENT_LIST_DIR}/PixelBuffer.cpp)
target_link_libraries(tavelo_platform_pixels PUBLIC Threads::Threads)

add_library(tavelo_platform_capture INTERFACE)
target_link_libraries(tavelo_platform_capture INTERFACE tavelo_platform_pixels tavelo_base)

add_library(tavelo_platform_capture_sim ${CMAKE_CURRENT_LIST_DIR}/sim/CaptureSim.cpp)
target_link_libraries(tavelo_platform_capture_sim PUBLIC tavelo_platform_capture)

# What every desktop backend's capture shares: the stream's lifecycle,
# conversion to NV12 and pacing.
pkg_check_modules(TAVELO_CONVERTER_DEPS REQUIRED IMPORTED_TARGET libswscale libavutil)
add_library(tavelo_platform_capture_common STATIC
  ${CMAKE_CURRENT_LIST_DIR}/common/CaptureConverter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/CaptureHistory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/CaptureNv12.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/CaptureRows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/CaptureStreamShell.cpp)
# The row converter's loops are written for the vectoriser, which -O2 on GCC
# 12 runs only in its cheapest form.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/common/CaptureNv12.cpp
                            PROPERTIES COMPILE_OPTIONS "-O3")
target_link_libraries(tavelo_platform_capture_common
  PUBLIC tavelo_platform_capture PRIVATE PkgConfig::TAVELO_CONVERTER_DEPS)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/linux/CaptureX11.cpp)
  pkg_check_modules(TAVELO_CAPTURE_DEPS REQUIRED IMPORTED_TARGET
                    xcb xcb-shm xcb-damage xcb-xfixes xcb-randr libswscale libavutil)
  add_library(tavelo_platform_capture_linux
    ${CMAKE_CURRENT_LIST_DIR}/linux/CaptureX11.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/CaptureX11Displays.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/CaptureX11Source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/CaptureX11Grabber.cpp
  )
  target_link_libraries(tavelo_platform_capture_linux
    PUBLIC tavelo_platform_capture tavelo_platform_capture_common
    PRIVATE PkgConfig::TAVELO_CAPTURE_DEPS)
endif()
