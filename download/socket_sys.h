// The system's socket headers, for the files of the socket layer that use the calls BSD
// sockets and Winsock share (getaddrinfo, getpeername, sockaddr_in). Private to the layer.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace socket_os {

#ifdef _WIN32
using SystemSocket = SOCKET;
#else
using SystemSocket = int;
#endif

// CSocketClient keeps its socket as an intptr_t; the calls take the system's type.
inline SystemSocket ToSystem(std::intptr_t socket) { return static_cast<SystemSocket>(socket); }

// An IPv4 address (network byte order) and port, as connect takes them.
inline sockaddr_in Ipv4(uint32_t address, unsigned short port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  return sa;
}

}  // namespace socket_os
