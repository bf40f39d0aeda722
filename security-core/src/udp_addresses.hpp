// The two addresses of a connected UDP socket, made alike on both systems.
#pragma once

#include <cstdint>
#include <cstring>

#include "quenmar/security/sockets.hpp"
#include "system_sockets.hpp"

namespace quenmar::security::net {

// 0.0.0.0 with a port the system picks: where the socket is bound.
inline sockaddr_in any_local_address() {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  return local;
}

// The peer's address and port, in network order.
inline sockaddr_in remote_address(Ipv4Bytes address, std::uint16_t port) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  std::memcpy(&remote.sin_addr.s_addr, address.data(), address.size());
  remote.sin_port = htons(port);
  return remote;
}

}  // namespace quenmar::security::net
