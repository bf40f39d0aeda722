// The game server's status as the main view shows it: players, capacity, round-trip time and
// version, asked with the SA-MP query protocol over UDP and stored as the snapshot's `server`.
//
// A query failure never reaches the page: after three attempts the status is "offline". The
// failure codes below exist only between the query and the command.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/security/sockets.hpp"
#include "quenmar/launcher/state/command_result.hpp"
#include "quenmar/launcher/game/server_address.hpp"
#include "quenmar/launcher/state/snapshot.hpp"

namespace quenmar::shell {
class AppHandle;
}

namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::game {

inline constexpr std::string_view kServerQueryConfigurationInvalid = "SERVER_QUERY_CONFIGURATION_INVALID";
inline constexpr std::string_view kServerQueryDnsFailed = "SERVER_QUERY_DNS_FAILED";
inline constexpr std::string_view kServerQuerySocketFailed = "SERVER_QUERY_SOCKET_FAILED";
inline constexpr std::string_view kServerQueryTimeout = "SERVER_QUERY_TIMEOUT";
inline constexpr std::string_view kServerQueryFailed = "SERVER_QUERY_FAILED";
inline constexpr std::string_view kServerQueryResponseInvalid = "SERVER_QUERY_RESPONSE_INVALID";

using Ipv4Address = std::array<std::uint8_t, 4>;
// "SAMP", the server's address, its port (little-endian) and the opcode.
using QueryRequest = std::array<std::uint8_t, 11>;
using QueryBytes = std::vector<std::uint8_t>;
// Rule name -> value; a repeated name keeps its last value.
using RuleMap = std::map<std::string, std::string, std::less<>>;

inline constexpr std::uint8_t kInformationOpcode = 'i';
inline constexpr std::uint8_t kRulesOpcode = 'r';

struct ServerQueryTimings {
  // Each send and each reply.
  std::chrono::milliseconds deadline{2000};
  // Between two attempts.
  std::chrono::milliseconds retry_pause{300};
};

struct InformationReply {
  std::uint16_t players = 0;
  std::uint16_t max_players = 0;
};

QueryRequest build_query_request(Ipv4Address address, std::uint16_t port, std::uint8_t opcode);

// At least 20 bytes, the request echoed in the first 11, a host name length of at most 1,024
// and the whole host name present; kServerQueryResponseInvalid otherwise.
std::expected<InformationReply, std::string> parse_information_reply(std::span<const std::uint8_t> reply,
                                                                     const QueryRequest& request);

// The rules request echoed, at most 256 rules, each name and value complete and valid UTF-8;
// bytes after the last rule are ignored. kServerQueryResponseInvalid otherwise.
std::expected<RuleMap, std::string> parse_rules_reply(std::span<const std::uint8_t> reply, Ipv4Address address,
                                                      std::uint16_t port);

// Sends the request as one datagram on a connected UDP socket and receives one datagram,
// each within the deadline: kServerQueryTimeout past it, kServerQueryFailed on an error.
std::expected<QueryBytes, std::string> query_server_once(security::net::SocketHandle socket,
                                                         const QueryRequest& request,
                                                         std::chrono::milliseconds deadline);

// One attempt on a socket of its own: the "online" status, or the code of the failure. A
// rules query that fails only leaves `version` empty.
std::expected<state::ServerStatus, std::string> query_server(std::string_view host, std::uint16_t port,
                                                             const ServerQueryTimings& timings = {});

// Up to three attempts, the pause between them; "offline" with no numbers when none
// succeeded. A configuration failure is not retried.
state::ServerStatus fetch_server_status(std::string_view host, std::uint16_t port,
                                        const ServerQueryTimings& timings = {});

// False while a game session is active or the window "main" is hidden or minimised. A
// poisoned game-session lock counts as no session; a missing window, or a window question
// that fails, counts as visible.
bool server_query_allowed(shell::AppHandle& app, state::AppState& state);

// The page's command: queries the configured game server unless the gate says no, stores the
// status in the snapshot and answers the snapshot. Fails only with "SNAPSHOT_LOCK_FAILED".
// Blocks on the network for up to about 6.6 s: run it as a task.
commands::CommandResult refresh_server_status(shell::AppHandle& app, state::AppState& state);
commands::CommandResult refresh_server_status(shell::AppHandle& app, state::AppState& state,
                                              const GameServerAddress& server, const ServerQueryTimings& timings);

// The command as the dispatch runs it: the same answer, but one query at a time. A call made
// while a query runs waits for that query without holding a thread and answers with the status
// it stored; so any number of calls keeps at most one task busy on the network.
void refresh_server_status_shared(shell::AppHandle& app, std::shared_ptr<state::AppState> state,
                                  commands::AnswerLater answer);
void refresh_server_status_shared(shell::AppHandle& app, std::shared_ptr<state::AppState> state,
                                  commands::AnswerLater answer, const GameServerAddress& server,
                                  const ServerQueryTimings& timings);

}  // namespace quenmar::launcher::game
