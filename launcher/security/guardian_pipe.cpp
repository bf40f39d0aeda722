#include "quenmar/launcher/security/guardian_pipe.hpp"

#include <fcntl.h>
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
#include <thread>

#include <openssl/crypto.h>

#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/logging/repeats.hpp"

namespace quenmar::launcher::guardian {

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPipeTarget = "quenmar_launcher::security::guardian_pipe";
constexpr std::string_view kCommandsTarget = "quenmar_launcher::commands";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Whole milliseconds, rounded up, for poll.
int poll_ms(Clock::duration left) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  if (ms <= 0) return 0;
  return ms > 1000 * 60 * 60 ? 1000 * 60 * 60 : static_cast<int>(ms);
}

bool owned_private_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

// The sockets this process serves right now. The process may end while a hand-over still
// waits (its thread never gets to clean up then): whatever is left is unlinked at exit. The set
// is never destroyed, so a serving thread may still use it while the process ends.
class LiveSockets {
 public:
  static LiveSockets& get() {
    static LiveSockets* sockets = [] {
      auto* created = new LiveSockets;
      std::atexit([] { LiveSockets::get().unlink_all(); });
      return created;
    }();
    return *sockets;
  }
  void add(const fs::path& path) {
    std::lock_guard lock(mutex_);
    paths_.insert(path.native());
  }
  void remove(const fs::path& path) {
    std::lock_guard lock(mutex_);
    if (paths_.erase(path.native()) != 0) ::unlink(path.c_str());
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

// Binds `server` to the name; a socket of ours left there by a launcher that could not clean
// up (killed, or ended in a way no handler saw) is removed first when no server answers on
// it. Anything else of that name (a live server, another user's socket, a file that is no
// socket) keeps the name.
bool bind_name(int server, const sockaddr_un& address) {
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  if (::bind(server, raw, sizeof address) == 0) return true;
  if (errno != EADDRINUSE) return false;
  struct stat info {};
  if (::lstat(address.sun_path, &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) return false;
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0) return false;
  // A listening socket accepts (or is busy: EAGAIN); only a socket nobody listens on refuses.
  if (::connect(probe.get(), raw, sizeof address) == 0 || errno != ECONNREFUSED) return false;
  if (::unlink(address.sun_path) != 0) return false;
  return ::bind(server, raw, sizeof address) == 0;
}
}  // namespace

std::string_view guardian_pipe_error_code(GuardianPipeError error) {
  return error == GuardianPipeError::PipeUnavailable ? "GUARDIAN_PIPE_UNAVAILABLE" : "GUARDIAN_NOT_CONNECTED";
}

std::optional<fs::path> local_socket_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    if (fs::path folder(runtime); folder.is_absolute() && fs::is_directory(folder, ec)) return folder;
  }
  fs::path folder = fs::path("/tmp") / ("quenmar-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!owned_private_folder(folder)) return std::nullopt;
  return folder;
}

std::optional<fs::path> guardian_pipe_path(std::uint32_t pid) {
  auto folder = local_socket_folder();
  if (!folder) return std::nullopt;
  return *folder / ("quenmar-guardian-" + std::to_string(pid));
}

std::string guardian_pass_frame(std::string_view pass) {
  std::string frame;
  frame.reserve(pass.size() + 2);
  frame.push_back(static_cast<char>(pass.size() & 0xFF));
  frame.push_back(static_cast<char>((pass.size() >> 8) & 0xFF));
  frame.append(pass);
  return frame;
}

std::expected<void, GuardianPipeError> serve_guardian_pipe(std::uint32_t pid, std::string_view pass,
                                                           std::chrono::nanoseconds timeout) {
  if (pass.empty() || pass.size() > kMaxPassBytes) return std::unexpected(GuardianPipeError::PipeUnavailable);
  const auto now = Clock::now();
  const auto deadline = timeout >= std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now)
                            ? Clock::time_point::max()
                            : now + std::chrono::duration_cast<Clock::duration>(timeout);
  auto path = guardian_pipe_path(pid);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!path || path->native().size() >= sizeof address.sun_path) {
    return std::unexpected(GuardianPipeError::PipeUnavailable);
  }
  std::memcpy(address.sun_path, path->c_str(), path->native().size() + 1);

  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.get() < 0) return std::unexpected(GuardianPipeError::PipeUnavailable);
  // Binding fails when the name is taken: only the first server of a name gets it.
  if (!bind_name(server.get(), address)) return std::unexpected(GuardianPipeError::PipeUnavailable);
  LiveSockets::get().add(*path);
  struct Unlinker {
    const fs::path& path;
    ~Unlinker() { LiveSockets::get().remove(path); }
  } unlinker{*path};
  if (::chmod(path->c_str(), 0600) != 0 || ::listen(server.get(), 1) != 0) {
    return std::unexpected(GuardianPipeError::PipeUnavailable);
  }

  std::string frame = guardian_pass_frame(pass);
  struct FrameWiper {
    std::string& frame;
    ~FrameWiper() { wipe(frame); }
  } frame_wiper{frame};

  // Another local process may try again and again: a few refusals go to the log, then a count.
  logging::RepeatLimiter refusals;
  for (;;) {
    const auto current = Clock::now();
    if (current >= deadline) return std::unexpected(GuardianPipeError::NotConnected);
    pollfd waiting{server.get(), POLLIN, 0};
    int ready = ::poll(&waiting, 1, poll_ms(deadline - current));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (Clock::now() >= deadline) return std::unexpected(GuardianPipeError::NotConnected);
      continue;
    }
    Fd client(ready > 0 ? ::accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC) : -1);
    if (client.get() < 0) {
      std::this_thread::sleep_for(kGuardianRetryPause);
      continue;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const bool read =
        ::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials;
    if (!read || credentials.pid <= 0 || static_cast<std::uint32_t>(credentials.pid) != pid) {
      std::vector<logging::Field> fields{{"expected", pid}};
      if (read && credentials.pid > 0) fields.emplace_back("client", static_cast<std::uint32_t>(credentials.pid));
      refusals.warn(kPipeTarget, "guardian pipe: refused a process that is not the launched game", std::move(fields));
      std::this_thread::sleep_for(kGuardianRetryPause);
      continue;
    }
    if (!write_all(client.get(), frame)) {
      std::this_thread::sleep_for(kGuardianRetryPause);
      continue;
    }
    // At most one byte back, whatever it is, within 10 s; none is fine too.
    pollfd reply{client.get(), POLLIN, 0};
    if (::poll(&reply, 1, static_cast<int>(std::chrono::milliseconds(kGuardianReplyWait).count())) > 0) {
      char byte = 0;
      (void)::recv(client.get(), &byte, 1, 0);
    }
    return {};
  }
}

void hand_over_launch_pass(std::uint32_t pid, std::string pass, std::chrono::nanoseconds timeout) {
  auto served = serve_guardian_pipe(pid, pass, timeout);
  wipe(pass);
  if (served) {
    logging::info(kCommandsTarget, "launch pass handed to the game's guardian", {{"pid", pid}});
  } else {
    logging::warn(kCommandsTarget, "the game's guardian did not take the launch pass",
                  {{"pid", pid}, {"error", guardian_pipe_error_code(served.error())}});
  }
}

}  // namespace quenmar::launcher::guardian
