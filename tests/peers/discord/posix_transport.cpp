// The Linux Discord client's transport: a stream socket at <folder>/discord-ipc-<index>.
// SIGUSR1 makes the peer quit as Discord would (every connection and the socket go away),
// SIGUSR2 brings it back, SIGTERM or SIGINT ends it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dialogue.hpp"

namespace quenmar::peers::discord {

namespace {

// Carries signals into the poll loop: on_signal writes to [1] and SocketPeer::serve() polls [0].
// The free serve() fills it before installing the handlers, so no signal meets the -1 values.
int g_signal_pipe[2] = {-1, -1};

// Only passes the number on, as a handler may call little beyond write(); the logging and closing
// happen in the loop.
void on_signal(int number) {
  const char byte = static_cast<char>(number);
  [[maybe_unused]] auto ignored = ::write(g_signal_pipe[1], &byte, 1);
}

// The sockets are blocking, so a full buffer holds the whole peer here until the launcher reads.
// Any error but EINTR drops the rest silently.
void send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Owns the descriptors, while Dialogue keeps the protocol state under the connection number. An
// ended connection has to leave both maps.
class SocketPeer {
 public:
  SocketPeer(const Options& options, Dialogue& dialogue) : dialogue_(dialogue) {
    path_ = (std::filesystem::path(options.folder) / ("discord-ipc-" + std::to_string(options.index))).string();
  }

  // Runs at start and again on SIGUSR2. The path is unlinked first because bind() refuses a name
  // that exists, even a leftover one.
  bool listen() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal size is refused too, as the terminating zero needs a byte: 108 bytes of sun_path hold
    // a path of at most 107.
    if (path_.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0) {
      std::perror("listen");
      return false;
    }
    dialogue_.record({{"event", "listening"}});
    return true;
  }

  void quit() {
    // Logged first: whatever the launcher notices of the quit comes after this time.
    dialogue_.record({{"event", "quit"}});
    for (auto& [fd, number] : connections_) {
      dialogue_.closed(number, "peer");
      ::close(fd);
    }
    connections_.clear();
    if (listener_ >= 0) ::close(listener_);
    // -1 marks the peer as away: serve() then polls no listener and accepts SIGUSR2.
    listener_ = -1;
    ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }

  // Serves until SIGTERM or SIGINT.
  void serve() {
    for (;;) {
      // Rebuilt each round because connections and the listener come and go; the signal pipe stays
      // at index 0.
      std::vector<pollfd> items{{g_signal_pipe[0], POLLIN, 0}};
      if (listener_ >= 0) items.push_back({listener_, POLLIN, 0});
      for (auto& [fd, number] : connections_) items.push_back({fd, POLLIN, 0});
      if (::poll(items.data(), items.size(), -1) < 0) {
        // A signal interrupts poll(), but its byte is already in the pipe, so the next round picks
        // it up.
        if (errno == EINTR) continue;
        return;
      }
      if (items[0].revents & POLLIN) {
        char number = 0;
        if (::read(g_signal_pipe[0], &number, 1) == 1) {
          // A repeated SIGUSR1 while away, or SIGUSR2 while listening, does nothing and logs
          // nothing.
          if (number == SIGUSR1 && listener_ >= 0) quit();
          if (number == SIGUSR2 && listener_ < 0) listen();
          if (number == SIGTERM || number == SIGINT) return;
        }
        // quit() or listen() may have changed the descriptors, so this round's results are stale;
        // poll again.
        continue;
      }
      for (std::size_t i = 1; i < items.size(); ++i) {
        // Hang-ups and errors are reported unasked, so any nonzero value goes on to recv(), which
        // tells them apart.
        if (items[i].revents == 0) continue;
        if (items[i].fd == listener_) {
          accept_one();
        } else {
          read_from(items[i].fd);
        }
      }
    }
  }

 private:
  void accept_one() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    std::optional<std::int64_t> pid;
    // If the query fails, pid stays empty and the log entry has no "pid".
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) pid = credentials.pid;
    connections_.emplace(fd, dialogue_.connected(pid));
  }

  void read_from(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    char chunk[65536];
    // A chunk may hold part of a frame or several; Dialogue buffers the bytes until a frame is
    // complete.
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) return;
      dialogue_.closed(it->second, "launcher");
      ::close(fd);
      connections_.erase(it);
      return;
    }
    // False means the dialogue has already logged and forgotten the connection, so only the
    // descriptor and the map entry remain to drop.
    if (!dialogue_.received(it->second, std::string_view(chunk, static_cast<std::size_t>(n)),
                            [fd](const std::string& bytes) { send_all(fd, bytes); })) {
      ::close(fd);
      connections_.erase(fd);
    }
  }

  Dialogue& dialogue_;
  std::string path_;
  int listener_ = -1;
  std::map<int, int> connections_;  // descriptor -> connection number
};

}  // namespace

int serve(const Options& options, Dialogue& dialogue) {
  std::error_code ignored;
  std::filesystem::create_directories(options.folder, ignored);
  ::chmod(options.folder.c_str(), 0700);
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return 2;
  struct sigaction action {};
  action.sa_handler = on_signal;
  for (int number : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) ::sigaction(number, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  SocketPeer peer(options, dialogue);
  if (!peer.listen()) return 2;
  // Announced only once listening, so a reader of the address can connect at once.
  announce(options, peer.path());
  peer.serve();
  peer.quit();
  return 0;
}

}  // namespace quenmar::peers::discord
