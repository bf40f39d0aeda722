#include "quenmar/security/sockets.hpp"

#include "../udp_addresses.hpp"
#include "system_sockets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace quenmar::security::net {

namespace fs = std::filesystem;

namespace {

int fd_of(SocketHandle socket) { return static_cast<int>(socket); }

bool retry_error(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

SocketIo io_result(ssize_t count, int error) {
  if (count > 0) return {SocketIo::Status::Done, static_cast<std::size_t>(count), 0};
  if (count == 0) return {SocketIo::Status::Closed, 0, 0};
  if (retry_error(error)) return {SocketIo::Status::Retry, 0, error};
  if (error == ECONNRESET || error == EPIPE) return {SocketIo::Status::Closed, 0, error};
  return {SocketIo::Status::Failed, 0, error};
}

bool local_address(const fs::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool owned_private_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

void close_socket(SocketHandle socket) {
  if (socket >= 0) ::close(fd_of(socket));
}

void shutdown_socket(SocketHandle socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

WaitResult wait_socket(SocketHandle socket, SocketEvent event, int timeout_ms, int* error) {
  pollfd entry{fd_of(socket), static_cast<short>(event == SocketEvent::Readable ? POLLIN : POLLOUT), 0};
  const int ready = ::poll(&entry, 1, timeout_ms);
  if (ready > 0) return WaitResult::Ready;
  if (ready == 0 || errno == EINTR) return WaitResult::NotYet;
  if (error != nullptr) *error = errno;
  return WaitResult::Failed;
}

SocketIo send_some(SocketHandle socket, std::span<const char> bytes, bool wait) {
  const ssize_t sent = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
  // A datagram or stream send that took nothing is a failure, not a close.
  if (sent == 0) return {SocketIo::Status::Failed, 0, 0};
  return io_result(sent, errno);
}

SocketIo receive_some(SocketHandle socket, std::span<char> buffer, bool wait) {
  const ssize_t received = ::recv(fd_of(socket), buffer.data(), buffer.size(), wait ? 0 : MSG_DONTWAIT);
  return io_result(received, errno);
}

SocketHandle open_connected_udp(Ipv4Bytes address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return kNoSocket;
  const sockaddr_in local = any_local_address();
  const sockaddr_in remote = remote_address(address, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

fs::path desktop_socket_folder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return fs::path(value);
  }
  return fs::path("/tmp");
}

std::optional<fs::path> private_socket_folder() {
  fs::path folder = fs::path("/tmp") / ("quenmar-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!owned_private_folder(folder)) return std::nullopt;
  return folder;
}

std::optional<fs::path> served_socket_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    if (fs::path folder(runtime); folder.is_absolute() && fs::is_directory(folder, ec)) return folder;
  }
  return private_socket_folder();
}

SocketHandle connect_local_stream(const fs::path& path) {
  sockaddr_un address{};
  if (!local_address(path, address)) return kNoSocket;
  OwnedSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return kNoSocket;
  if (::connect(fd_of(socket.get()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return kNoSocket;
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd_of(socket.get()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    return kNoSocket;
  }
  return socket.release();
}

namespace {

// The names this process serves right now. The process may end while a server still waits (its
// thread never gets to clean up then): whatever is left is unlinked at exit. The set is never
// destroyed, so a serving thread may still use it while the process ends.
class LiveNames {
 public:
  static LiveNames& get() {
    static LiveNames* names = [] {
      auto* created = new LiveNames;
      std::atexit([] { LiveNames::get().unlink_all(); });
      return created;
    }();
    return *names;
  }
  void add(const fs::path& path) {
    std::lock_guard lock(mutex_);
    paths_.insert(path.native());
  }
  void remove(const fs::path& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path.native());
  }

 private:
  void unlink_all() {
    std::lock_guard lock(mutex_);
    for (const std::string& path : paths_) ::unlink(path.c_str());
    paths_.clear();
  }
  std::mutex mutex_;
  std::set<std::string> paths_;
};

// Binds `server` to the name; a socket of ours left there by a process that could not clean up
// (killed, or ended in a way no handler saw) is removed first when no server answers on it.
// Anything else of that name (a live server, another user's socket, a file that is no socket)
// keeps the name.
bool bind_name(int server, const sockaddr_un& address) {
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if (::bind(server, raw, sizeof address) == 0) return true;
  if (errno != EADDRINUSE) return false;
  struct stat info {};
  if (::lstat(address.sun_path, &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) return false;
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return false;
  // A listening socket accepts (or is busy: EAGAIN); only a socket nobody listens on refuses.
  const bool refused = ::connect(probe, raw, sizeof address) != 0 && errno == ECONNREFUSED;
  ::close(probe);
  if (!refused || ::unlink(address.sun_path) != 0) return false;
  return ::bind(server, raw, sizeof address) == 0;
}

}  // namespace

SocketHandle listen_local_stream(const fs::path& path) {
  sockaddr_un address{};
  if (!local_address(path, address)) return kNoSocket;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  // Binding fails when the name is taken: only the first server of a name gets it.
  if (!bind_name(fd, address)) {
    ::close(fd);
    return kNoSocket;
  }
  LiveNames::get().add(path);
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    remove_local_endpoint(path);
    return kNoSocket;
  }
  return fd;
}

void remove_local_endpoint(const fs::path& path) {
  LiveNames::get().remove(path);
  ::unlink(path.c_str());
}

SocketHandle accept_local_client(SocketHandle listener) {
  const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

std::optional<std::uint32_t> local_peer_process(SocketHandle client) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd_of(client), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials || credentials.pid <= 0) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(credentials.pid);
}

}  // namespace quenmar::security::net
