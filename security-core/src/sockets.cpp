// The socket calls that read the same on both systems; the rest is in posix/ and windows/.
#include "quenmar/security/sockets.hpp"

#include <cstring>
#include <string>

#include "system_sockets.hpp"

namespace quenmar::security::net {

bool is_ip_literal(const std::string& host) {
  if (!sockets_ready()) return false;
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::optional<Ipv4Bytes> resolve_first_ipv4(const std::string& host, std::uint16_t port) {
  if (!sockets_ready()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::optional<Ipv4Bytes> address;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    Ipv4Bytes bytes;
    std::memcpy(bytes.data(), &ipv4->sin_addr.s_addr, bytes.size());  // network order: a, b, c, d
    address = bytes;
    break;
  }
  ::freeaddrinfo(found);
  return address;
}

}  // namespace quenmar::security::net
