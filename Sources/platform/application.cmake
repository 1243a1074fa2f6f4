# Application: the application object and its delegate. The Qt implementation
# lives with the user interface (ui/qt); here the interface and the simulation.
add_library(tavelo_platform_application INTERFACE)
add_library(tavelo_platform_application_sim INTERFACE)
target_link_libraries(tavelo_platform_application_sim INTERFACE tavelo_platform_application)
