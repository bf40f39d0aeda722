#include "quenmar/launcher/game/server_query.hpp"

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quenmar/security/sockets.hpp"
#include "quenmar/launcher/state/commands.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::game {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReceiveBuffer = 65'536;
constexpr std::size_t kMaxHostNameLength = 1'024;
constexpr std::size_t kMaxRules = 256;
constexpr int kAttempts = 3;

std::unexpected<std::string> fail(std::string_view code) { return std::unexpected(std::string(code)); }

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

bool echoes(std::span<const std::uint8_t> reply, const QueryRequest& request) {
  return reply.size() >= request.size() && std::equal(request.begin(), request.end(), reply.begin());
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t lead = text[i];
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    if (text[i + 1] < low || text[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (text[i + k] < 0x80 || text[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

// Reads one length-prefixed UTF-8 text of the rules reply at `at`, moving past it.
std::optional<std::string> read_rule_text(std::span<const std::uint8_t> reply, std::size_t& at) {
  if (at >= reply.size()) return std::nullopt;
  const std::size_t length = reply[at++];
  if (reply.size() - at < length) return std::nullopt;
  const auto text = reply.subspan(at, length);
  if (!is_valid_utf8(text)) return std::nullopt;
  at += length;
  return std::string(text.begin(), text.end());
}

using Socket = security::net::OwnedSocket;

// Waits until the socket is ready for `event` or the deadline passes.
std::expected<void, std::string> wait_ready(security::net::SocketHandle socket, security::net::SocketEvent event,
                                            Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail(kServerQueryTimeout);
    const auto ready =
        security::net::wait_socket(socket, event, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
    if (ready == security::net::WaitResult::Ready) return {};
    if (ready == security::net::WaitResult::Failed) return fail(kServerQueryFailed);
  }
}

std::expected<Ipv4Address, std::string> resolve_ipv4(const std::string& host, std::uint16_t port) {
  auto address = security::net::resolve_first_ipv4(host, port);
  if (!address) return fail(kServerQueryDnsFailed);
  return *address;
}

// A non-blocking UDP socket bound to 0.0.0.0:0 and connected to the server, so that only the
// server's datagrams reach it.
std::expected<security::net::SocketHandle, std::string> open_connected_socket(Ipv4Address address, std::uint16_t port) {
  const security::net::SocketHandle socket = security::net::open_connected_udp(address, port);
  if (socket == security::net::kNoSocket) return fail(kServerQuerySocketFailed);
  return socket;
}

}  // namespace

QueryRequest build_query_request(Ipv4Address address, std::uint16_t port, std::uint8_t opcode) {
  return QueryRequest{'S',
                      'A',
                      'M',
                      'P',
                      address[0],
                      address[1],
                      address[2],
                      address[3],
                      static_cast<std::uint8_t>(port & 0xFF),
                      static_cast<std::uint8_t>(port >> 8),
                      opcode};
}

std::expected<InformationReply, std::string> parse_information_reply(std::span<const std::uint8_t> reply,
                                                                     const QueryRequest& request) {
  if (reply.size() < 20 || !echoes(reply, request)) return fail(kServerQueryResponseInvalid);
  const std::uint32_t host_name_length = read_u32(reply, 16);
  if (host_name_length > kMaxHostNameLength || reply.size() - 20 < host_name_length) {
    return fail(kServerQueryResponseInvalid);
  }
  return InformationReply{read_u16(reply, 12), read_u16(reply, 14)};
}

std::expected<RuleMap, std::string> parse_rules_reply(std::span<const std::uint8_t> reply, Ipv4Address address,
                                                      std::uint16_t port) {
  const QueryRequest request = build_query_request(address, port, kRulesOpcode);
  if (reply.size() < 13 || !echoes(reply, request)) return fail(kServerQueryResponseInvalid);
  const std::size_t count = read_u16(reply, 11);
  if (count > kMaxRules) return fail(kServerQueryResponseInvalid);
  RuleMap rules;
  std::size_t at = 13;
  for (std::size_t n = 0; n < count; ++n) {
    auto name = read_rule_text(reply, at);
    if (!name) return fail(kServerQueryResponseInvalid);
    auto value = read_rule_text(reply, at);
    if (!value) return fail(kServerQueryResponseInvalid);
    rules.insert_or_assign(std::move(*name), std::move(*value));
  }
  return rules;
}

std::expected<QueryBytes, std::string> query_server_once(security::net::SocketHandle socket,
                                                         const QueryRequest& request,
                                                         std::chrono::milliseconds deadline) {
  const auto send_deadline = Clock::now() + deadline;
  const std::span<const char> datagram(reinterpret_cast<const char*>(request.data()), request.size());
  while (true) {
    const auto sent = security::net::send_some(socket, datagram, true);
    if (sent.status == security::net::SocketIo::Status::Done && sent.bytes == request.size()) break;
    if (sent.status != security::net::SocketIo::Status::Retry) return fail(kServerQueryFailed);
    if (auto ready = wait_ready(socket, security::net::SocketEvent::Writable, send_deadline); !ready) {
      return std::unexpected(ready.error());
    }
  }

  const auto receive_deadline = Clock::now() + deadline;
  QueryBytes buffer(kReceiveBuffer, 0);
  while (true) {
    if (auto ready = wait_ready(socket, security::net::SocketEvent::Readable, receive_deadline); !ready) {
      return std::unexpected(ready.error());
    }
    const auto received =
        security::net::receive_some(socket, std::span(reinterpret_cast<char*>(buffer.data()), buffer.size()), true);
    const bool empty_datagram = received.status == security::net::SocketIo::Status::Closed && received.error == 0;
    if (received.status == security::net::SocketIo::Status::Done || empty_datagram) {
      // An empty datagram is a reply too, if not a valid one.
      buffer.resize(received.bytes);
      return buffer;
    }
    if (received.status != security::net::SocketIo::Status::Retry) return fail(kServerQueryFailed);
  }
}

std::expected<state::ServerStatus, std::string> query_server(std::string_view host, std::uint16_t port,
                                                             const ServerQueryTimings& timings) {
  if (host.empty() || host.size() > 253) return fail(kServerQueryConfigurationInvalid);
  auto address = resolve_ipv4(std::string(host), port);
  if (!address) return std::unexpected(address.error());
  auto fd = open_connected_socket(*address, port);
  if (!fd) return std::unexpected(fd.error());
  const Socket socket(*fd);

  const auto started = Clock::now();
  const QueryRequest information = build_query_request(*address, port, kInformationOpcode);
  auto reply = query_server_once(socket.get(), information, timings.deadline);
  if (!reply) return std::unexpected(reply.error());
  auto parsed = parse_information_reply(*reply, information);
  if (!parsed) return std::unexpected(parsed.error());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  constexpr auto kMaxPing = std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t ping =
      elapsed < 0 ? 0
                  : (static_cast<std::uint64_t>(elapsed) > kMaxPing ? kMaxPing : static_cast<std::uint32_t>(elapsed));

  state::ServerStatus status;
  status.state = "online";
  status.players = parsed->players;
  status.max_players = parsed->max_players;
  status.ping_ms = ping;
  // The version is a nicety: a rules query that fails costs only that.
  if (auto rules_reply =
          query_server_once(socket.get(), build_query_request(*address, port, kRulesOpcode), timings.deadline)) {
    if (auto rules = parse_rules_reply(*rules_reply, *address, port)) {
      if (auto it = rules->find("version"); it != rules->end()) status.version = it->second;
    }
  }
  return status;
}

state::ServerStatus fetch_server_status(std::string_view host, std::uint16_t port, const ServerQueryTimings& timings) {
  for (int attempt = 1;; ++attempt) {
    auto status = query_server(host, port, timings);
    if (status) return *status;
    if (status.error() == kServerQueryConfigurationInvalid || attempt >= kAttempts) break;
    std::this_thread::sleep_for(timings.retry_pause);
  }
  state::ServerStatus offline;
  offline.state = "offline";
  return offline;
}

bool server_query_allowed(shell::AppHandle& app, state::AppState& state) {
  {
    // A poisoned slot counts as empty: the gate only keeps the network quiet.
    auto session = state.game_session.lock();
    if (session && (*session)->has_value()) return false;
  }
  auto window = app.get_window("main");
  if (!window) return true;
  if (auto visible = window->is_visible(); visible && !*visible) return false;
  if (auto minimized = window->is_minimized(); minimized && *minimized) return false;
  return true;
}

commands::CommandResult refresh_server_status(shell::AppHandle& app, state::AppState& state,
                                              const GameServerAddress& server, const ServerQueryTimings& timings) {
  if (!server_query_allowed(app, state)) return state::get_launcher_snapshot(state);
  state::ServerStatus status = fetch_server_status(server.host, server.port, timings);
  {
    auto snapshot = state.snapshot.write();
    if (!snapshot) return std::unexpected(snapshot.error().code);
    (*snapshot)->server = std::move(status);
  }
  return state::get_launcher_snapshot(state);
}

commands::CommandResult refresh_server_status(shell::AppHandle& app, state::AppState& state) {
  return refresh_server_status(app, state, game_server_address(), ServerQueryTimings{});
}

namespace {

// The calls waiting for the query in flight, per state: at most one query runs at a time, and
// whoever calls meanwhile shares its outcome instead of starting another.
struct SharedQueries {
  std::mutex mutex;
  std::map<const state::AppState*, std::vector<commands::AnswerLater>> waiting;
};

SharedQueries& shared_queries() {
  static SharedQueries queries;
  return queries;
}

}  // namespace

void refresh_server_status_shared(shell::AppHandle& app, std::shared_ptr<state::AppState> state,
                                  commands::AnswerLater answer, const GameServerAddress& server,
                                  const ServerQueryTimings& timings) {
  if (!server_query_allowed(app, *state)) return answer(state::get_launcher_snapshot(*state));
  SharedQueries& queries = shared_queries();
  {
    std::lock_guard lock(queries.mutex);
    auto [slot, first] = queries.waiting.try_emplace(state.get());
    slot->second.push_back(std::move(answer));
    if (!first) return;  // the query in flight answers this call too
  }
  // This call runs the query; the network waits hold only this task, never the blocking pool.
  std::optional<std::string> failure;
  try {
    state::ServerStatus status = fetch_server_status(server.host, server.port, timings);
    auto snapshot = state->snapshot.write();
    if (!snapshot) {
      failure = snapshot.error().code;
    } else {
      (*snapshot)->server = std::move(status);
    }
  } catch (const std::exception&) {
    failure = "INTERNAL_ERROR";
  }
  std::vector<commands::AnswerLater> answers;
  {
    std::lock_guard lock(queries.mutex);
    auto slot = queries.waiting.find(state.get());
    answers = std::move(slot->second);
    queries.waiting.erase(slot);
  }
  for (auto& waiting : answers) {
    if (failure) {
      waiting(std::unexpected(*failure));
    } else {
      waiting(state::get_launcher_snapshot(*state));
    }
  }
}

void refresh_server_status_shared(shell::AppHandle& app, std::shared_ptr<state::AppState> state,
                                  commands::AnswerLater answer) {
  refresh_server_status_shared(app, std::move(state), std::move(answer), game_server_address(), ServerQueryTimings{});
}

}  // namespace quenmar::launcher::game
