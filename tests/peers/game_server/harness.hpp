// Starts the stand-in game server from a GoogleTest test and stops it again.
//
//   auto server = quenmar::peers::GameServer::start(script);   // nlohmann::json script
//   ASSERT_TRUE(server) << server.error();
//   ... query 127.0.0.1:server->port() ...
//   nlohmann::json log = server->datagrams();                  // what it received
//
// Needs QUENMAR_BINARY_DIR (every test target has it) and the peer built first.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace quenmar::peers {

class GameServer {
 public:
  static std::filesystem::path executable() {
    return std::filesystem::path(QUENMAR_BINARY_DIR) / "tests/peers/game_server/quenmar-game-server";
  }

  static std::expected<std::unique_ptr<GameServer>, std::string> start(const nlohmann::json& script) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenmar-game-server-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return std::unexpected("cannot create a temporary folder");
    std::unique_ptr<GameServer> server(new GameServer(pattern));
    std::ofstream(server->dir_ / "script.json") << script.dump(2);

    std::vector<std::string> args{executable().string(),         "--script", (server->dir_ / "script.json").string(),
                                  "--log",   (server->dir_ / "datagrams.jsonl").string(), "--port-file",
                                  (server->dir_ / "address").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&server->pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      server->pid_ = -1;
      return std::unexpected("cannot start " + args[0]);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(server->dir_ / "address");
      if (std::getline(in, server->address_) && !server->address_.empty()) return server;
      int status = 0;
      if (waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
        server->pid_ = -1;
        return std::unexpected("the game server ended at start (see its standard error)");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::unexpected("the game server did not start within 20 s");
  }

  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;
  ~GameServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // "127.0.0.1:<port>".
  const std::string& address() const { return address_; }
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1))); }

  // Every datagram received so far, oldest first: {atMs, opcode, size, hex, fromPort}.
  nlohmann::json datagrams() const {
    nlohmann::json out = nlohmann::json::array();
    std::ifstream in(dir_ / "datagrams.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

 private:
  explicit GameServer(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace quenmar::peers
