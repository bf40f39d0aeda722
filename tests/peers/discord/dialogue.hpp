// What the stand-in Discord client says, whatever carries it: the frames, the script's
// answers to handshakes and activity commands, and the log of every connection and frame
// with its time. Each system's transport (posix_transport.cpp, windows_transport.cpp) accepts
// the connections, hands their bytes to a Dialogue and carries its answers back.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenmar::peers::discord {

using Json = nlohmann::json;

struct Options {
  std::string script;
  std::string log;
  std::string port_file;
  std::string folder;
  std::string orders;  // Windows: the file of orders the peer watches
  int index = 0;
};

inline std::string frame(std::uint32_t opcode, const std::string& body, std::uint32_t length) {
  std::string out;
  for (std::uint32_t v : {opcode, length})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out + body;
}

inline std::string frame(std::uint32_t opcode, const std::string& body) {
  return frame(opcode, body, static_cast<std::uint32_t>(body.size()));
}

class Dialogue {
 public:
  // Writes the bytes to the connection, all of them or as many as it takes.
  using Send = std::function<void(const std::string&)>;

  Dialogue(Json script, const std::string& log_path) : script_(std::move(script)) {
    if (!log_path.empty()) log_.open(log_path, std::ios::trunc);
  }

  void record(Json entry) {
    if (!log_.is_open()) return;
    entry["atMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    // The wall clock, which two peers (and, under Wine, two systems) share.
    entry["unixMs"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    log_ << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }

  // A connection was accepted: its number (1, 2, ... in the order accepted). `pid` is the
  // client's process id where the system tells it.
  int connected(std::optional<std::int64_t> pid = std::nullopt) {
    const int number = ++connection_count_;
    Json entry{{"event", "connected"}, {"connection", number}};
    if (pid) entry["pid"] = *pid;
    record(std::move(entry));
    connections_[number] = Connection{};
    return number;
  }

  // The connection ended: `by` the launcher (it closed its end) or the peer (a quit).
  void closed(int number, const char* by) {
    if (connections_.erase(number) == 0) return;
    record({{"event", "closed"}, {"connection", number}, {"by", by}});
  }

  // Bytes that arrived on a connection, answered through `send`. False when the script closed
  // the connection (already logged): the transport then closes it.
  bool received(int number, std::string_view bytes, const Send& send) {
    auto found = connections_.find(number);
    if (found == connections_.end()) return true;
    Connection& connection = found->second;
    connection.buffer.append(bytes);
    while (connection.buffer.size() >= 8) {
      const auto* head = reinterpret_cast<const unsigned char*>(connection.buffer.data());
      auto u32 = [&](int at) {
        return static_cast<std::uint32_t>(head[at]) | (static_cast<std::uint32_t>(head[at + 1]) << 8) |
               (static_cast<std::uint32_t>(head[at + 2]) << 16) | (static_cast<std::uint32_t>(head[at + 3]) << 24);
      };
      const std::uint32_t opcode = u32(0);
      const std::uint32_t length = u32(4);
      if (connection.buffer.size() < 8 + static_cast<std::size_t>(length)) break;
      std::string body = connection.buffer.substr(8, length);
      connection.buffer.erase(0, 8 + static_cast<std::size_t>(length));
      Json entry{{"event", "frame"}, {"connection", number}, {"opcode", opcode}, {"length", length}, {"text", body}};
      Json parsed = Json::parse(body, nullptr, false);
      if (!parsed.is_discarded()) entry["body"] = parsed;
      record(entry);
      if (!answer(number, connection, opcode, parsed, send)) return false;
    }
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Connection {
    std::string buffer;
    bool greeted = false;
    bool silent = false;
  };

  const Json& step_at(const char* key, std::size_t& counter) const {
    static const Json kEmpty = Json::object();
    auto it = script_.find(key);
    const std::size_t n = counter++;
    if (it == script_.end() || !it->is_array() || it->empty()) return kEmpty;
    return (*it)[std::min(n, it->size() - 1)];
  }

  // Closed by the script: logged here, closed by the transport.
  bool close_by_peer(int number) {
    closed(number, "peer");
    return false;
  }

  // Answers one frame; false when the connection is to be closed.
  bool answer(int number, Connection& connection, std::uint32_t opcode, const Json& body, const Send& send) {
    if (connection.silent) return true;
    if (!connection.greeted) {
      if (opcode != 0) return true;
      const Json& step = step_at("handshake", handshakes_);
      const std::string how = step.value("answer", "accept");
      if (how == "close") return close_by_peer(number);
      if (how == "silent") {
        connection.silent = true;
        return true;
      }
      if (how == "refuse") {
        const Json reply = step.value("body", Json{{"code", 4000}, {"message", "Invalid Client ID"}});
        send(frame(step.value("opcode", 2u), reply.dump()));
        return step.value("thenClose", true) ? close_by_peer(number) : true;
      }
      connection.greeted = true;
      const Json ready{{"cmd", "DISPATCH"},
                       {"evt", "READY"},
                       {"nonce", nullptr},
                       {"data", {{"v", 1}, {"user", {{"id", "1"}, {"username", "stand-in"}}}}}};
      send(frame(1, ready.dump()));
      return true;
    }
    const Json& step = step_at("activity", activities_);
    const Json replies = step.contains("reply") ? step["reply"] : Json("ok");
    const Json& list = replies.is_array() ? replies : Json::array({replies});
    for (std::size_t sent = 0; sent < list.size(); ++sent) {
      if (!reply_to(number, step, list[sent].get<std::string>(), body, send)) return false;
      // A long run of replies is paced by the launcher's reading: every thousandth is logged, so
      // a test sees it moving however slow the machine is.
      if ((sent + 1) % kRepliesPerMark == 0)
        record({{"event", "replied"}, {"connection", number}, {"count", sent + 1}});
    }
    return true;
  }

  // One reply to an activity command; false when the connection is to be closed.
  bool reply_to(int number, const Json& step, const std::string& how, const Json& body, const Send& send) {
    const Json nonce = body.is_object() && body.contains("nonce") ? body["nonce"] : Json(nullptr);
    if (how == "ok") {
      Json data =
          body.is_object() && body.contains("args") && body["args"].is_object() && body["args"].contains("activity")
              ? body["args"]["activity"]
              : Json(nullptr);
      send(frame(1, Json{{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"nonce", nonce}, {"data", data}}.dump()));
    } else if (how == "error") {
      const Json data = step.value("data", Json{{"code", 4000}, {"message", "child \"activity\" fails"}});
      send(frame(1, Json{{"cmd", "SET_ACTIVITY"}, {"evt", "ERROR"}, {"nonce", nonce}, {"data", data}}.dump()));
    } else if (how == "oversized") {
      // A header announcing one byte more than a frame may hold, and a little of the body.
      send(frame(1, std::string(16, 'x'), step.value("length", 65'537u)));
    } else if (how == "goodbye") {
      send(frame(2, Json{{"code", 1000}, {"message", "bye"}}.dump()));
    } else if (how == "close") {
      return close_by_peer(number);
    }
    return true;
  }

  static constexpr std::size_t kRepliesPerMark = 1'000;

  Json script_;
  std::ofstream log_;
  std::map<int, Connection> connections_;
  int connection_count_ = 0;
  std::size_t handshakes_ = 0;
  std::size_t activities_ = 0;
  Clock::time_point started_ = Clock::now();
};

// Runs the peer until it is told to end; the exit status. One per system.
int serve(const Options& options, Dialogue& dialogue);

// Writes the listening address and a line feed to the port file (atomically) and to standard
// output.
inline void announce(const Options& options, const std::string& address) {
  if (!options.port_file.empty()) {
    const std::string temporary = options.port_file + ".tmp";
    std::ofstream(temporary) << address << "\n";
    std::error_code ignored;
    std::filesystem::rename(temporary, options.port_file, ignored);
  }
  std::cout << address << std::endl;
}

}  // namespace quenmar::peers::discord
