// The system's socket calls for the socket code both systems share (src/sockets.cpp).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace quenmar::security::net {

// Winsock is started once for the process and left running until it ends.
inline bool sockets_ready() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace quenmar::security::net
