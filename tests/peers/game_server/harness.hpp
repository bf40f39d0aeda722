// Starts the stand-in game server from a GoogleTest test and stops it again.
//
//   auto server = quenmar::peers::GameServer::start(script);   // nlohmann::json script
//   ASSERT_TRUE(server) << server.error();
//   ... query 127.0.0.1:server->port() ...
//   nlohmann::json log = server->datagrams();                  // what it received
//
// Needs QUENMAR_BINARY_DIR (every test target has it) and the peer built first.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "peer_process.hpp"

namespace quenmar::peers {

class GameServer {
 public:
  static std::filesystem::path executable() {
    return std::filesystem::path(QUENMAR_BINARY_DIR) / "tests/peers/game_server/quenmar-game-server";
  }

  static std::expected<std::unique_ptr<GameServer>, std::string> start(const nlohmann::json& script) {
    auto process = PeerProcess::start(script, PeerStart{.executable = executable(),
                                                        .name = "game server",
                                                        .folder_prefix = "quenmar-game-server",
                                                        .log_file = "datagrams.jsonl",
                                                        .poll = std::chrono::milliseconds(10)});
    if (!process) return std::unexpected(process.error());
    return std::unique_ptr<GameServer>(new GameServer(std::move(*process)));
  }

  // "127.0.0.1:<port>".
  const std::string& address() const { return process_->address(); }
  std::uint16_t port() const {
    return static_cast<std::uint16_t>(std::stoi(address().substr(address().rfind(':') + 1)));
  }

  // Every datagram received so far, oldest first: {atMs, opcode, size, hex, fromPort}.
  nlohmann::json datagrams() const { return process_->log(); }

 private:
  explicit GameServer(std::unique_ptr<PeerProcess> process) : process_(std::move(process)) {}

  std::unique_ptr<PeerProcess> process_;
};

}  // namespace quenmar::peers
