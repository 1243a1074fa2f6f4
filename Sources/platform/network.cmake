# Network: the phone link's TCP listener and connections.
add_library(tavelo_platform_network STATIC
  ${CMAKE_CURRENT_LIST_DIR}/NetworkEndpoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PeerCredentials.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExactReadInbox.cpp
)
target_link_libraries(tavelo_platform_network PUBLIC tavelo_base)

add_library(tavelo_platform_network_linux STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/TcpConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/TcpNetwork.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/TcpPeerCredentials.cpp
)
target_link_libraries(tavelo_platform_network_linux PUBLIC tavelo_platform_network tavelo_asio)

add_library(tavelo_platform_network_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sim/MemoryConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim/MemoryNetwork.cpp
)
target_link_libraries(tavelo_platform_network_sim PUBLIC tavelo_platform_network)
