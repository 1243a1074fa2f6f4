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

# The browser's way in: HTTP and WebSocket framing by Boost.Beast, on a
# thread of its own. Boost.Asio cannot share a file with the standalone asio
# above, so these files include no asio of that kind (see WebSocketNetwork.h).
add_library(tavelo_platform_network_web STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/WebSocketNetwork.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/web/HttpSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/web/SocketSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/web/WebIo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/web/WebSocketConnection.cpp
)
target_link_libraries(tavelo_platform_network_web PUBLIC tavelo_platform_network
                      PRIVATE Boost::headers Threads::Threads)
# As with asio above: one choice of handler allocation for every file.
target_compile_definitions(tavelo_platform_network_web PRIVATE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC BOOST_BEAST_USE_STD_STRING_VIEW)
