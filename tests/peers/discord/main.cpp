// Stand-in Discord client: listens on <folder>/discord-ipc-<index>, answers handshakes and
// activity commands from a JSON script and logs every frame and connection with its time.
// SIGUSR1 makes it quit as Discord would (every connection and the socket go away), SIGUSR2
// brings it back. See README.md.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

int g_signal_pipe[2] = {-1, -1};

void on_signal(int number) {
  const char byte = static_cast<char>(number);
  [[maybe_unused]] auto ignored = ::write(g_signal_pipe[1], &byte, 1);
}

struct Options {
  std::string script;
  std::string log;
  std::string port_file;
  std::string folder;
  int index = 0;
};

std::string frame(std::uint32_t opcode, const std::string& body, std::uint32_t length) {
  std::string out;
  for (std::uint32_t v : {opcode, length})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out + body;
}

std::string frame(std::uint32_t opcode, const std::string& body) {
  return frame(opcode, body, static_cast<std::uint32_t>(body.size()));
}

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

const Json& step_at(const Json& script, const char* key, std::size_t& counter) {
  static const Json kEmpty = Json::object();
  auto it = script.find(key);
  const std::size_t n = counter++;
  if (it == script.end() || !it->is_array() || it->empty()) return kEmpty;
  return (*it)[std::min(n, it->size() - 1)];
}

class Peer {
 public:
  Peer(Options options, Json script) : options_(std::move(options)), script_(std::move(script)) {
    path_ = (std::filesystem::path(options_.folder) / ("discord-ipc-" + std::to_string(options_.index))).string();
    if (!options_.log.empty()) log_.open(options_.log, std::ios::trunc);
  }

  bool listen() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    ::unlink(path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0) {
      std::perror("listen");
      return false;
    }
    record({{"event", "listening"}});
    return true;
  }

  void quit() {
    // Logged first: whatever the launcher notices of the quit comes after this time.
    record({{"event", "quit"}});
    for (auto& [fd, connection] : connections_) {
      record({{"event", "closed"}, {"connection", connection.number}, {"by", "peer"}});
      ::close(fd);
    }
    connections_.clear();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }

  // Serves until SIGTERM or SIGINT.
  void serve() {
    for (;;) {
      std::vector<pollfd> items{{g_signal_pipe[0], POLLIN, 0}};
      if (listener_ >= 0) items.push_back({listener_, POLLIN, 0});
      for (auto& [fd, connection] : connections_) items.push_back({fd, POLLIN, 0});
      if (::poll(items.data(), items.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (items[0].revents & POLLIN) {
        char number = 0;
        if (::read(g_signal_pipe[0], &number, 1) == 1) {
          if (number == SIGUSR1 && listener_ >= 0) quit();
          if (number == SIGUSR2 && listener_ < 0) listen();
          if (number == SIGTERM || number == SIGINT) return;
        }
        continue;
      }
      for (std::size_t i = 1; i < items.size(); ++i) {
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
  struct Connection {
    int number = 0;
    std::string buffer;
    bool greeted = false;
    bool silent = false;
  };

  void record(Json entry) {
    if (!log_.is_open()) return;
    entry["atMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    log_ << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }

  void accept_one() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    Connection connection;
    connection.number = ++connection_count_;
    record({{"event", "connected"}, {"connection", connection.number}});
    connections_.emplace(fd, std::move(connection));
  }

  void drop(int fd, const char* by) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    record({{"event", "closed"}, {"connection", it->second.number}, {"by", by}});
    ::close(fd);
    connections_.erase(it);
  }

  void read_from(int fd) {
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) return;
      drop(fd, "launcher");
      return;
    }
    auto& connection = connections_.at(fd);
    connection.buffer.append(chunk, static_cast<std::size_t>(n));
    while (connection.buffer.size() >= 8) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(connection.buffer.data());
      auto u32 = [&](int at) {
        return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
      };
      const std::uint32_t opcode = u32(0);
      const std::uint32_t length = u32(4);
      if (connection.buffer.size() < 8 + static_cast<std::size_t>(length)) break;
      std::string body = connection.buffer.substr(8, length);
      connection.buffer.erase(0, 8 + static_cast<std::size_t>(length));
      Json entry{{"event", "frame"},
                 {"connection", connection.number},
                 {"opcode", opcode},
                 {"length", length},
                 {"text", body}};
      Json parsed = Json::parse(body, nullptr, false);
      if (!parsed.is_discarded()) entry["body"] = parsed;
      record(entry);
      if (!answer(fd, connection, opcode, parsed)) return;  // the connection is gone
    }
  }

  // Answers one frame; false when the connection was closed.
  bool answer(int fd, Connection& connection, std::uint32_t opcode, const Json& body) {
    if (connection.silent) return true;
    if (!connection.greeted) {
      if (opcode != 0) return true;
      const Json& step = step_at(script_, "handshake", handshakes_);
      const std::string how = step.value("answer", "accept");
      if (how == "close") {
        drop(fd, "peer");
        return false;
      }
      if (how == "silent") {
        connection.silent = true;
        return true;
      }
      if (how == "refuse") {
        const Json reply = step.value("body", Json{{"code", 4000}, {"message", "Invalid Client ID"}});
        send_all(fd, frame(step.value("opcode", 2u), reply.dump()));
        if (step.value("thenClose", true)) {
          drop(fd, "peer");
          return false;
        }
        return true;
      }
      connection.greeted = true;
      const Json ready{{"cmd", "DISPATCH"},
                       {"evt", "READY"},
                       {"nonce", nullptr},
                       {"data", {{"v", 1}, {"user", {{"id", "1"}, {"username", "stand-in"}}}}}};
      send_all(fd, frame(1, ready.dump()));
      return true;
    }
    const Json& step = step_at(script_, "activity", activities_);
    const Json replies = step.contains("reply") ? step["reply"] : Json("ok");
    for (const auto& reply : replies.is_array() ? replies : Json::array({replies})) {
      if (!reply_to(fd, step, reply.get<std::string>(), body)) return false;
    }
    return true;
  }

  // One reply to an activity command; false when the connection was closed.
  bool reply_to(int fd, const Json& step, const std::string& how, const Json& body) {
    const Json nonce = body.is_object() && body.contains("nonce") ? body["nonce"] : Json(nullptr);
    if (how == "ok") {
      Json data =
          body.is_object() && body.contains("args") && body["args"].is_object() && body["args"].contains("activity")
              ? body["args"]["activity"]
              : Json(nullptr);
      send_all(fd, frame(1, Json{{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"nonce", nonce}, {"data", data}}.dump()));
    } else if (how == "error") {
      const Json data = step.value("data", Json{{"code", 4000}, {"message", "child \"activity\" fails"}});
      send_all(fd, frame(1, Json{{"cmd", "SET_ACTIVITY"}, {"evt", "ERROR"}, {"nonce", nonce}, {"data", data}}.dump()));
    } else if (how == "oversized") {
      // A header announcing one byte more than a frame may hold, and a little of the body.
      send_all(fd, frame(1, std::string(16, 'x'), step.value("length", 65'537u)));
    } else if (how == "goodbye") {
      send_all(fd, frame(2, Json{{"code", 1000}, {"message", "bye"}}.dump()));
    } else if (how == "close") {
      drop(fd, "peer");
      return false;
    }
    return true;
  }

  Options options_;
  Json script_;
  std::string path_;
  std::ofstream log_;
  int listener_ = -1;
  std::map<int, Connection> connections_;
  int connection_count_ = 0;
  std::size_t handshakes_ = 0;
  std::size_t activities_ = 0;
  Clock::time_point started_ = Clock::now();
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value of " << arg << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--script")
      options.script = next();
    else if (arg == "--log")
      options.log = next();
    else if (arg == "--port-file")
      options.port_file = next();
    else if (arg == "--folder")
      options.folder = next();
    else if (arg == "--index")
      options.index = std::stoi(next());
    else {
      std::cerr << "unknown option " << arg << "\n";
      return 2;
    }
  }
  if (options.folder.empty()) {
    std::cerr << "--folder is required\n";
    return 2;
  }

  Json script = Json::object();
  if (!options.script.empty()) {
    std::ifstream in(options.script);
    script = Json::parse(in, nullptr, false);
    if (script.is_discarded() || !script.is_object()) {
      std::cerr << "the script is not a JSON object\n";
      return 2;
    }
  }

  std::error_code ignored;
  std::filesystem::create_directories(options.folder, ignored);
  ::chmod(options.folder.c_str(), 0700);
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return 2;
  struct sigaction action {};
  action.sa_handler = on_signal;
  for (int number : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) ::sigaction(number, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  Peer peer(options, script);
  if (!peer.listen()) return 2;
  if (!options.port_file.empty()) {
    const std::string temporary = options.port_file + ".tmp";
    std::ofstream(temporary) << peer.path() << "\n";
    std::filesystem::rename(temporary, options.port_file);
  }
  std::cout << peer.path() << std::endl;
  peer.serve();
  peer.quit();
  return 0;
}
