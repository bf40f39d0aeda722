#include "quenmar/security/sockets.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <cstring>

namespace quenmar::security::net {

namespace fs = std::filesystem;

namespace {

// Winsock is started once for the process and left running until it ends.
bool winsock_ready() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET socket_of(SocketHandle socket) { return static_cast<SOCKET>(socket); }

int clamp_size(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

SocketIo io_result(int count) {
  if (count > 0) return {SocketIo::Status::Done, static_cast<std::size_t>(count), 0};
  if (count == 0) return {SocketIo::Status::Closed, 0, 0};
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK || error == WSAEINTR) return {SocketIo::Status::Retry, 0, error};
  if (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN) {
    return {SocketIo::Status::Closed, 0, error};
  }
  return {SocketIo::Status::Failed, 0, error};
}

}  // namespace

void close_socket(SocketHandle socket) {
  if (socket != kNoSocket) ::closesocket(socket_of(socket));
}

void shutdown_socket(SocketHandle socket) { ::shutdown(socket_of(socket), SD_BOTH); }

WaitResult wait_socket(SocketHandle socket, SocketEvent event, int timeout_ms, int* error) {
  WSAPOLLFD entry{};
  entry.fd = socket_of(socket);
  entry.events = event == SocketEvent::Readable ? POLLRDNORM : POLLWRNORM;
  const int ready = ::WSAPoll(&entry, 1, timeout_ms);
  if (ready > 0) return WaitResult::Ready;
  if (ready == 0 || ::WSAGetLastError() == WSAEINTR) return WaitResult::NotYet;
  if (error != nullptr) *error = ::WSAGetLastError();
  return WaitResult::Failed;
}

SocketIo send_some(SocketHandle socket, std::span<const char> bytes, bool) {
  // The sockets made here are non-blocking already, or blocking by the caller's choice; Winsock
  // has no per-call flag for it, and no signal to suppress.
  const int sent = ::send(socket_of(socket), bytes.data(), clamp_size(bytes.size()), 0);
  if (sent == 0) return {SocketIo::Status::Failed, 0, 0};
  return io_result(sent);
}

SocketIo receive_some(SocketHandle socket, std::span<char> buffer, bool) {
  const int received = ::recv(socket_of(socket), buffer.data(), clamp_size(buffer.size()), 0);
  if (received == SOCKET_ERROR && ::WSAGetLastError() == WSAEMSGSIZE) {
    // A datagram larger than the buffer: its first part, as the POSIX call gives it.
    return {SocketIo::Status::Done, buffer.size(), 0};
  }
  return io_result(received);
}

bool is_ip_literal(const std::string& host) {
  if (!winsock_ready()) return false;
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::optional<Ipv4Bytes> resolve_first_ipv4(const std::string& host, std::uint16_t port) {
  if (!winsock_ready()) return std::nullopt;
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

SocketHandle open_connected_udp(Ipv4Bytes address, std::uint16_t port) {
  if (!winsock_ready()) return kNoSocket;
  // WSA_FLAG_NO_HANDLE_INHERIT: no child program gets the socket.
  SOCKET fd =
      ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return kNoSocket;
  u_long non_blocking = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  std::memcpy(&remote.sin_addr.s_addr, address.data(), address.size());
  remote.sin_port = htons(port);
  if (::ioctlsocket(fd, FIONBIO, &non_blocking) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    ::closesocket(fd);
    return kNoSocket;
  }
  return static_cast<SocketHandle>(fd);
}

// Windows has no user-owned socket folder and the launcher serves no local stream socket there
// yet: the Discord client and the game's guardian are reached through named pipes, which these
// stream calls do not cover. Every local stream is "not there".
std::optional<fs::path> private_socket_folder() { return std::nullopt; }

SocketHandle connect_local_stream(const fs::path&) { return kNoSocket; }

SocketHandle listen_local_stream(const fs::path&) { return kNoSocket; }

void remove_local_endpoint(const fs::path&) {}

SocketHandle accept_local_client(SocketHandle) { return kNoSocket; }

std::optional<std::uint32_t> local_peer_process(SocketHandle) { return std::nullopt; }

}  // namespace quenmar::security::net
