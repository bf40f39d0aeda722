#include "quenmar/launcher/game/server_query.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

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

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until the socket is ready for `events` or the deadline passes.
std::expected<void, std::string> wait_ready(int socket, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail(kServerQueryTimeout);
    pollfd entry{socket, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return fail(kServerQueryFailed);
  }
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

std::expected<Ipv4Address, std::string> resolve_ipv4(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return fail(kServerQueryDnsFailed);
  std::optional<Ipv4Address> address;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    Ipv4Address bytes;
    std::memcpy(bytes.data(), &ipv4->sin_addr.s_addr, bytes.size());  // network order: a, b, c, d
    address = bytes;
    break;
  }
  ::freeaddrinfo(found);
  if (!address) return fail(kServerQueryDnsFailed);
  return *address;
}

// A non-blocking UDP socket bound to 0.0.0.0:0 and connected to the server, so that only the
// server's datagrams reach it.
std::expected<int, std::string> open_connected_socket(Ipv4Address address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(kServerQuerySocketFailed);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  std::memcpy(&remote.sin_addr.s_addr, address.data(), address.size());
  remote.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return fail(kServerQuerySocketFailed);
  }
  return fd;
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

std::expected<QueryBytes, std::string> query_server_once(int socket, const QueryRequest& request,
                                                         std::chrono::milliseconds deadline) {
  const auto send_deadline = Clock::now() + deadline;
  while (true) {
    const ssize_t sent = ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(request.size())) break;
    if (sent >= 0 || !would_block(errno)) return fail(kServerQueryFailed);
    if (auto ready = wait_ready(socket, POLLOUT, send_deadline); !ready) return std::unexpected(ready.error());
  }

  const auto receive_deadline = Clock::now() + deadline;
  QueryBytes buffer(kReceiveBuffer, 0);
  while (true) {
    if (auto ready = wait_ready(socket, POLLIN, receive_deadline); !ready) return std::unexpected(ready.error());
    const ssize_t received = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (received >= 0) {
      buffer.resize(static_cast<std::size_t>(received));
      return buffer;
    }
    if (!would_block(errno)) return fail(kServerQueryFailed);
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
  auto reply = query_server_once(socket.fd(), information, timings.deadline);
  if (!reply) return std::unexpected(reply.error());
  auto parsed = parse_information_reply(*reply, information);
  if (!parsed) return std::unexpected(parsed.error());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  constexpr auto kMaxPing = std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t ping =
      elapsed < 0 ? 0 : (static_cast<std::uint64_t>(elapsed) > kMaxPing ? kMaxPing : static_cast<std::uint32_t>(elapsed));

  state::ServerStatus status;
  status.state = "online";
  status.players = parsed->players;
  status.max_players = parsed->max_players;
  status.ping_ms = ping;
  // The version is a nicety: a rules query that fails costs only that.
  if (auto rules_reply = query_server_once(socket.fd(), build_query_request(*address, port, kRulesOpcode),
                                           timings.deadline)) {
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

}  // namespace quenmar::launcher::game
