// Starts the stand-in Discord client from a GoogleTest test and stops it again.
//
//   auto discord = quenmar::peers::DiscordPeer::start(script, runtime_dir);  // nlohmann::json script
//   ASSERT_TRUE(discord) << discord.error();
//   ... the launcher with XDG_RUNTIME_DIR=runtime_dir ...
//   discord->quit();            // Discord goes away; come_back() brings it back
//   nlohmann::json log = discord->log();
//
// Needs QUENMAR_BINARY_DIR (every test target has it) and the peer built first.
#pragma once

#include <signal.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "peer_process.hpp"

namespace quenmar::peers {

class DiscordPeer {
 public:
  static std::filesystem::path executable() {
    return std::filesystem::path(QUENMAR_BINARY_DIR) / "tests/peers/discord/quenmar-discord-peer";
  }

  static std::expected<std::unique_ptr<DiscordPeer>, std::string> start(const nlohmann::json& script,
                                                                        const std::filesystem::path& folder,
                                                                        int index = 0) {
    auto process = PeerProcess::start(
        script, PeerStart{.executable = executable(),
                          .name = "Discord peer",
                          .folder_prefix = "quenmar-discord",
                          .log_file = "discord.jsonl",
                          .extra_args = {"--folder", folder.string(), "--index", std::to_string(index)},
                          .poll = std::chrono::milliseconds(10)});
    if (!process) return std::unexpected(process.error());
    return std::unique_ptr<DiscordPeer>(new DiscordPeer(std::move(*process)));
  }

  // The socket it listens on.
  const std::string& socket_path() const { return process_->address(); }

  // Every event so far, oldest first, each with `atMs` (milliseconds since the peer started):
  // {"event": "listening"}, {"event": "connected", "connection": n},
  // {"event": "frame", "connection": n, "opcode", "length", "body" (parsed) or "text"},
  // {"event": "closed", "connection": n, "by": "launcher" or "peer"}, {"event": "quit"}.
  nlohmann::json log() const { return process_->log(); }

  // Waits until the log holds an event that `match` accepts; the events seen last time when
  // it does not within `timeout`.
  nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& match,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      nlohmann::json events = log();
      for (const auto& event : events) {
        if (match(event)) return event;
      }
      if (std::chrono::steady_clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Discord quits: every connection and the socket go away. Answers once the peer logged it.
  bool quit() { return order(SIGUSR1, "quit"); }
  // Discord is back on the same socket.
  bool come_back() { return order(SIGUSR2, "listening"); }

 private:
  explicit DiscordPeer(std::unique_ptr<PeerProcess> process) : process_(std::move(process)) {}

  bool order(int number, const std::string& done_event) {
    const std::size_t before = count(done_event);
    if (!process_->signal(number)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (count(done_event) > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::size_t count(const std::string& event) const {
    std::size_t n = 0;
    for (const auto& entry : log()) n += entry.value("event", "") == event ? 1 : 0;
    return n;
  }

  std::unique_ptr<PeerProcess> process_;
};

}  // namespace quenmar::peers
