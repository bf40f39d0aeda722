// The start-up and shut-down every stand-in peer shares: a private temporary folder holding
// the peer's script and log, the peer started with "--script <folder>/script.json --log
// <folder>/<log> --port-file <folder>/address" and any further arguments, a wait until it
// writes its address, SIGTERM and the folder's removal at the end. Each peer's harness.hpp
// wraps one of these.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

struct PeerStart {
  std::filesystem::path executable = {};
  std::string name = {};           // in errors: "the <name> ended at start ..."
  std::string folder_prefix = {};  // of the temporary folder: "quenmar-server" gives quenmar-server-XXXXXX
  std::string log_file = {};       // the log's name inside the folder
  std::vector<std::string> extra_args = {};
  // Files of the peer's folder it is given as "--<name> <folder>/<name>", e.g. "orders".
  std::vector<std::string> folder_files = {};
  // A Windows program: started through the Wine loader ($QUENMAR_WINE or wine64) and given
  // its files as Wine sees them, on drive Z:.
  bool windows_program = false;
  std::chrono::milliseconds poll = std::chrono::milliseconds(20);
};

class PeerProcess {
 public:
  static std::expected<std::unique_ptr<PeerProcess>, std::string> start(const nlohmann::json& script,
                                                                        const PeerStart& how) {
    std::string pattern = (std::filesystem::temp_directory_path() / (how.folder_prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return std::unexpected("cannot create a temporary folder");
    std::unique_ptr<PeerProcess> peer(new PeerProcess(pattern, how.log_file));
    std::ofstream(peer->dir_ / "script.json") << script.dump(2);

    auto file_arg = [&](const std::string& name) {
      const std::filesystem::path path = peer->dir_ / name;
      return how.windows_program ? windows_path(path) : path.string();
    };
    std::vector<std::string> args;
    if (how.windows_program) {
      const char* wine = std::getenv("QUENMAR_WINE");
      args.push_back(wine && *wine ? wine : "/usr/lib/wine/wine64");
    }
    args.insert(args.end(), {how.executable.string(), "--script", file_arg("script.json"), "--log",
                             file_arg(how.log_file), "--port-file", file_arg("address")});
    for (const auto& name : how.folder_files) args.insert(args.end(), {"--" + name, file_arg(name)});
    args.insert(args.end(), how.extra_args.begin(), how.extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&peer->pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      peer->pid_ = -1;
      return std::unexpected("cannot start " + args[0]);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(peer->dir_ / "address");
      if (std::getline(in, peer->address_) && !peer->address_.empty()) return peer;
      int status = 0;
      if (waitpid(peer->pid_, &status, WNOHANG) == peer->pid_) {
        peer->pid_ = -1;
        return std::unexpected("the " + how.name + " ended at start (see its standard error)");
      }
      std::this_thread::sleep_for(how.poll);
    }
    return std::unexpected("the " + how.name + " did not start within 20 s");
  }

  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Sends the peer a signal (peers that take orders this way say which).
  bool signal(int number) const { return pid_ > 0 && ::kill(pid_, number) == 0; }

  // Adds a line to the peer's file "orders" (peers that take orders this way say which).
  bool order(const std::string& line) const {
    if (pid_ <= 0) return false;
    std::ofstream out(dir_ / "orders", std::ios::app);
    out << line << "\n";
    return static_cast<bool>(out.flush());
  }

  // A path of this machine as a Windows program under Wine names it: Z:\tmp\x.
  static std::string windows_path(const std::filesystem::path& path) {
    std::string text = "Z:" + std::filesystem::absolute(path).lexically_normal().string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }

  // The first line the peer wrote to its port file.
  const std::string& address() const { return address_; }

  // Every line of the log so far, oldest first, each parsed as JSON.
  nlohmann::json log() const {
    nlohmann::json out = nlohmann::json::array();
    std::ifstream in(dir_ / log_file_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

 private:
  PeerProcess(std::filesystem::path dir, std::string log_file) : dir_(std::move(dir)), log_file_(std::move(log_file)) {}

  std::filesystem::path dir_;
  std::string log_file_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace quenmar::peers
