#include "quenmar/launcher/discord/worker.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "quenmar/launcher/discord/ipc.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/logging/peer_text.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/security/sockets.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher::discord {

namespace fs = std::filesystem;

namespace {

class Socket {
 public:
  explicit Socket(security::net::SocketHandle fd) : socket_(fd) {}
  security::net::SocketHandle fd() const { return socket_.get(); }

 private:
  security::net::OwnedSocket socket_;
};

// Connects to the socket at `path` without waiting: a client that is not listening, or whose
// queue is full, counts as not there. The socket must belong to a process of our own user: in
// the shared /tmp anyone could have put one there.
std::unique_ptr<Socket> connect_to(const fs::path& path) {
  const security::net::SocketHandle socket = security::net::connect_local_stream(path);
  if (socket == security::net::kNoSocket) return nullptr;
  return std::make_unique<Socket>(socket);
}

// Reads Discord's replies until the socket closes, fails, sends something too large or says
// goodbye (opcode 2). Its failures are not logged: the worker's "disconnected" says it all.
void read_discord_replies(security::net::SocketHandle fd) {
  // Discord may repeat one error for every frame: the log gets a few and the count of the rest.
  logging::RepeatLimiter warnings;
  for (;;) {
    auto frame = read_discord_frame(fd);
    if (!frame || frame->opcode == kOpClose) return;
    check_discord_reply(frame->body, warnings);
  }
}

class Worker {
 public:
  Worker(std::shared_ptr<PresenceCell> cell, const clock::WaitClock& clock) : cell_(std::move(cell)), clock_(clock) {}

  void run() {
    for (;;) {
      const Presence presence = mark();
      if (presence.mode != PresenceMode::Off) scan();
      // Idle: the pause, cut short by the next change.
      if (!cell_->wait(seen_, clock_.now() + kRetryPause, clock_)) return;
    }
  }

 private:
  Presence mark() {
    auto [presence, version] = cell_->read();
    seen_ = version;
    return presence;
  }

  bool stopping() const { return cell_->closed(); }

  // Tries the sockets in order until one answers the handshake.
  void scan() {
    for (int index = 0; index < kSocketCount && !stopping(); ++index) {
      auto socket = connect_to(discord_socket_path(index));
      if (!socket) continue;
      const IoLimits limits{&clock_, clock_.now() + kHandshakeTimeout, [this] { return stopping(); }};
      if (!write_discord_frame(socket->fd(), kOpHandshake, build_handshake(), limits)) continue;
      auto answer = read_discord_frame(socket->fd(), limits);
      if (!answer) continue;
      if (answer->opcode != kOpFrame) {
        logging::warn(kLogTarget, "discord refused the rich presence handshake",
                      {{"response", logging::peer_text(answer->body)}});
        return;
      }
      logging::info(kLogTarget, "discord rich presence connected");
      connected(*socket);
      return;
    }
  }

  // One connection: the worker writes, a reader thread reads; either side ending ends it.
  void connected(Socket& socket) {
    std::atomic<bool> reader_done{false};
    std::thread reader([&] {
      try {
        read_discord_replies(socket.fd());
      } catch (...) {
        logging::warn_current_exception(kLogTarget, "discord reply reader stopped");
      }
      reader_done.store(true);
      cell_->wake();
    });
    const auto reader_ended = [&] { return reader_done.load(); };
    for (;;) {
      const Presence presence = mark();
      if (presence.mode == PresenceMode::Off) break;
      auto body = build_presence_activity(presence.mode, presence.start);
      const IoLimits limits{&clock_, std::nullopt, [&] { return stopping() || reader_ended(); }};
      if (!body || !write_discord_frame(socket.fd(), kOpFrame, *body, limits)) break;
      if (!cell_->wait(seen_, std::nullopt, clock_, reader_ended) || reader_ended()) break;
    }
    // Wakes the reader out of its read; the socket closes once both have let go of it.
    security::net::shutdown_socket(socket.fd());
    reader.join();
    logging::info(kLogTarget, "discord rich presence disconnected");
  }

  std::shared_ptr<PresenceCell> cell_;
  const clock::WaitClock& clock_;
  std::uint64_t seen_ = 0;
};

}  // namespace

fs::path discord_socket_folder() {
  // Test builds: the Discord folder setting stands for the folder of Discord's sockets, so that
  // each black-box test under Wine, where all share one pipe namespace, has a Discord of its own.
  if (auto folder = test_settings()->discord_folder) return security::path_from_utf8(*folder);
  return security::net::desktop_socket_folder();
}

fs::path discord_socket_path(int index) { return discord_socket_folder() / ("discord-ipc-" + std::to_string(index)); }

void run_discord_presence(std::shared_ptr<PresenceCell> cell, const clock::WaitClock& clock) {
  try {
    Worker(std::move(cell), clock).run();
  } catch (...) {
    // Presence never fails the launcher; without its worker it simply shows nothing.
    logging::warn_current_exception(kLogTarget, "discord rich presence worker stopped");
  }
}

}  // namespace quenmar::launcher::discord
