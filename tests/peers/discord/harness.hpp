// Starts the stand-in Discord client from a GoogleTest test and stops it again.
//
//   auto discord = quenmar::peers::DiscordPeer::start(script, runtime_dir);  // nlohmann::json script
//   ASSERT_TRUE(discord) << discord.error();
//   ... the launcher with XDG_RUNTIME_DIR=runtime_dir ...
//   discord->quit();            // Discord goes away; come_back() brings it back
//   nlohmann::json log = discord->log();
//
// Needs QUENMAR_BINARY_DIR (every test target has it) and the peer built first.
//
// Under Wine (QUENMAR_E2E_WINE_DRIVER names the Windows build's headless launcher) the peer
// is the Windows build's program, run through the Wine loader, and `runtime_dir` stands for
// the pipe folder launcher_folder(runtime_dir): the peer serves the named pipe
// <that folder>\discord-ipc-<index>, and test builds of the launcher look there when
// QUENMAR_TEST_DISCORD_FOLDER names it (the e2e TempHome's environment does). The interface
// is the same in both modes.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "peer_process.hpp"

namespace quenmar::peers {

class DiscordPeer {
 public:
  static bool under_wine() {
    const char* driver = std::getenv("QUENMAR_E2E_WINE_DRIVER");
    return driver != nullptr && *driver != '\0';
  }

  static std::filesystem::path executable() {
    if (under_wine()) {
      // <windows build>/launcher/quenmar-launcher-headless.exe
      const auto windows_build =
          std::filesystem::path(std::getenv("QUENMAR_E2E_WINE_DRIVER")).parent_path().parent_path();
      return windows_build / "tests/peers/discord/quenmar-discord-peer.exe";
    }
    return std::filesystem::path(QUENMAR_BINARY_DIR) / "tests/peers/discord/quenmar-discord-peer";
  }

  // Where the launcher finds the sockets of a peer started with `folder`: the folder itself;
  // under Wine the named-pipe folder \\.\pipe\<the folder's path>, private to it as the
  // folder is, although every program of the Wine session shares the pipe namespace.
  static std::string launcher_folder(const std::filesystem::path& folder) {
    if (!under_wine()) return folder.string();
    std::string text = "\\\\.\\pipe" + std::filesystem::absolute(folder).lexically_normal().string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }

  static std::expected<std::unique_ptr<DiscordPeer>, std::string> start(const nlohmann::json& script,
                                                                        const std::filesystem::path& folder,
                                                                        int index = 0) {
    auto process = PeerProcess::start(
        script,
        PeerStart{.executable = executable(),
                  .name = "Discord peer",
                  .folder_prefix = "quenmar-discord",
                  .log_file = "discord.jsonl",
                  .extra_args = {"--folder", launcher_folder(folder), "--index", std::to_string(index)},
                  .folder_files = under_wine() ? std::vector<std::string>{"orders"} : std::vector<std::string>{},
                  .windows_program = under_wine(),
                  .poll = std::chrono::milliseconds(10)});
    if (!process) return std::unexpected(process.error());
    return std::unique_ptr<DiscordPeer>(new DiscordPeer(std::move(*process)));
  }

  // The socket it listens on (under Wine the pipe's name).
  const std::string& socket_path() const { return process_->address(); }

  // Every event so far, oldest first, each with `atMs` (milliseconds since the peer started)
  // and `unixMs` (the wall clock, to compare two peers' events):
  // {"event": "listening"}, {"event": "connected", "connection": n, "pid": the client's},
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
  bool quit() { return order(SIGUSR1, "quit", "quit"); }
  // Discord is back on the same socket.
  bool come_back() { return order(SIGUSR2, "come-back", "listening"); }

 private:
  explicit DiscordPeer(std::unique_ptr<PeerProcess> process) : process_(std::move(process)) {}

  // By signal; the Windows peer, which has none, by its orders file.
  bool order(int number, const std::string& order, const std::string& done_event) {
    const std::size_t before = count(done_event);
    if (!(under_wine() ? process_->order(order) : process_->signal(number))) return false;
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
