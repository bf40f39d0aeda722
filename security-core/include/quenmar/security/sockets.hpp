// The sockets of the launcher: the UDP query of the game server, the local stream to Discord's
// client and the local endpoint that hands the launch pass to the game's guardian. One
// implementation per system (src/posix/, src/windows/). A socket is a number: a descriptor here, a
// SOCKET on Windows. No socket is given to child programs, and no send raises a signal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace quenmar::security::net {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

void close_socket(SocketHandle socket);
// Ends both directions, which wakes a thread blocked in a read of the socket.
void shutdown_socket(SocketHandle socket);

// A socket that closes itself.
class OwnedSocket {
 public:
  explicit OwnedSocket(SocketHandle socket = kNoSocket) : socket_(socket) {}
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  ~OwnedSocket() {
    if (socket_ != kNoSocket) close_socket(socket_);
  }
  SocketHandle get() const { return socket_; }
  // Hands the socket over; this one then owns none.
  SocketHandle release() {
    const SocketHandle socket = socket_;
    socket_ = kNoSocket;
    return socket;
  }

 private:
  SocketHandle socket_;
};

enum class SocketEvent { Readable, Writable };
enum class WaitResult { Ready, NotYet, Failed };
// Waits until the socket is ready or `timeout_ms` passes (-1: no limit). An interrupted wait is
// NotYet; `error` gets the system's error number of a failed one.
WaitResult wait_socket(SocketHandle socket, SocketEvent event, int timeout_ms, int* error = nullptr);

struct SocketIo {
  enum class Status {
    Done,    // `bytes` moved, at least one
    Closed,  // the peer closed or reset the connection
    Retry,   // would block or was interrupted: wait and try again
    Failed,
  };
  Status status = Status::Failed;
  std::size_t bytes = 0;
  int error = 0;  // the system's error number of Failed
};
// One send or receive; `wait` false never blocks.
SocketIo send_some(SocketHandle socket, std::span<const char> bytes, bool wait);
SocketIo receive_some(SocketHandle socket, std::span<char> buffer, bool wait);

// ---- UDP ----

using Ipv4Bytes = std::array<std::uint8_t, 4>;

// Whether the text is an IPv4 or IPv6 address in its numeric form.
bool is_ip_literal(const std::string& host);
// The first IPv4 address a name resolves to (for datagrams to `port`); none when the lookup fails
// or gives no IPv4 address.
std::optional<Ipv4Bytes> resolve_first_ipv4(const std::string& host, std::uint16_t port);
// A non-blocking UDP socket bound to 0.0.0.0:0 and connected to the address, so that only its
// datagrams reach it; kNoSocket when that fails.
SocketHandle open_connected_udp(Ipv4Bytes address, std::uint16_t port);

// ---- local streams ----

// Where the user's desktop programs put their local stream sockets: the first of $XDG_RUNTIME_DIR
// and $TMPDIR that is set, else /tmp; on Windows the named-pipe namespace "\\.\pipe\".
std::filesystem::path desktop_socket_folder();

// The user's private folder for local sockets under the system's temporary folder, created for
// the user alone when missing and refused when it is not the user's own or others may enter it;
// on Windows the pipe namespace, where a served pipe has the default security of the user.
std::optional<std::filesystem::path> private_socket_folder();

// The folder of the local stream sockets the launcher serves: $XDG_RUNTIME_DIR when it names an
// existing folder, else private_socket_folder(). On Windows always the pipe namespace: a pipe's
// name is never moved by an environment variable.
std::optional<std::filesystem::path> served_socket_folder();

// Connects, without waiting, to the local stream socket at `path` (on Windows a named pipe) when
// it belongs to a process of the current user: a socket nobody listens on, whose queue is full
// (every pipe instance busy) or whose owner is another user counts as not there (kNoSocket). The
// socket is non-blocking.
SocketHandle connect_local_stream(const std::filesystem::path& path);

// A listening local stream socket at `path`, reachable by the current user alone, with a queue of
// one. Only the first server of a name gets it: kNoSocket when the name exists or the system has
// no such sockets. The name stays until remove_local_endpoint.
SocketHandle listen_local_stream(const std::filesystem::path& path);
void remove_local_endpoint(const std::filesystem::path& path);
// The next client of a listening socket; kNoSocket when that fails.
SocketHandle accept_local_client(SocketHandle listener);
// The process id of the client at the other end; none when the system does not say.
std::optional<std::uint32_t> local_peer_process(SocketHandle client);

}  // namespace quenmar::security::net
