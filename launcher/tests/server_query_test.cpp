// The game server status query: the reply checks, one query against the stand-in game
// server, the three attempts, the gate that keeps the network quiet and the stored status.
#include "quenmar/launcher/game/server_query.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game_server/harness.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher::game {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Ordered = shell::Json;
using peers::GameServer;

// Hand-made replies are built for this address and port 7777, and the parsers must be given the
// same pair, since they compare the echoed bytes.
constexpr Ipv4Address kLoopback{127, 0, 0, 1};
// Short deadlines keep the silent cases quick; the real ones are checked black-box.
const ServerQueryTimings kFast{300ms, 100ms};
// Where a reply is awaited: the deadline only bounds a fault, since each wait ends when its reply
// arrives, and a loaded machine may take far longer than the short one to deliver it.
const ServerQueryTimings kPatient{5s, 100ms};

// Low byte first: 257 (0x0101) gives 01 01 and 50 gives 32 00. Values above 65535 would lose their
// upper bits.
void put_u16(QueryBytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low byte first again, so a length of 1025 (0x0401) goes out as 01 04 00 00.
void put_u32(QueryBytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The length takes a single byte, so the text may have at most 255 bytes; 256 would be announced
// as 0. "0.3.7" becomes 05 and its five characters.
void put_text8(QueryBytes& out, const std::string& text) {
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// A reply opens with the eleven bytes of its request. They come from the function under test, so
// these replies cannot reveal a wrong layout; HasTheWireLayout compares that with literal bytes.
QueryBytes echo(std::uint8_t opcode) {
  const auto request = build_query_request(kLoopback, 7777, opcode);
  return QueryBytes(request.begin(), request.end());
}

// An information reply: echo, password flag, counts, a host name length and `present` bytes.
QueryBytes information(std::uint32_t players, std::uint32_t max_players, std::uint32_t name_length,
                       std::size_t present) {
  // The fixed part is 11 echoed bytes, 1 flag, two counts of 2 and a length of 4, which makes the
  // 20 bytes of the smallest valid reply.
  QueryBytes out = echo(kInformationOpcode);
  out.push_back(0);
  put_u16(out, players);
  put_u16(out, max_players);
  put_u32(out, name_length);
  // The filler does not depend on the announced length, so a reply can claim 9 bytes and bring 8,
  // or bring more than it claims.
  out.insert(out.end(), present, 'x');
  return out;
}

QueryBytes rules(const std::vector<std::pair<std::string, std::string>>& entries,
                 std::optional<std::uint32_t> count = std::nullopt) {
  QueryBytes out = echo(kRulesOpcode);
  // An explicit count lets the header disagree with the entries that follow. With no entries the
  // reply is 11 + 2 = 13 bytes.
  put_u16(out, count.value_or(static_cast<std::uint32_t>(entries.size())));
  for (const auto& [name, value] : entries) {
    put_text8(out, name);
    put_text8(out, value);
  }
  return out;
}

TEST(ServerQueryRequest, HasTheWireLayout) {
  const QueryRequest request = build_query_request({51, 7, 200, 4}, 7777, kRulesOpcode);
  // Address bytes keep their written order while the port goes low byte first: 7777 is 0x1E61,
  // hence 61 1E.
  const QueryRequest expected{'S', 'A', 'M', 'P', 51, 7, 200, 4, 0x61, 0x1E, 'r'};
  EXPECT_EQ(request, expected);
}

TEST(ServerQueryReplies, InformationReplyChecks) {
  const auto request = build_query_request(kLoopback, 7777, kInformationOpcode);
  struct Case {
    const char* what;
    QueryBytes reply;
    std::optional<InformationReply> expected;
  };
  // A host name may be announced with up to 1,024 bytes; 1,025 is refused even though every byte
  // is there. The "largest counts" case also carries ten bytes for a name of four, so surplus
  // bytes at the end are tolerated.
  std::vector<Case> cases = {
      {"exactly 20 bytes, no host name", information(3, 50, 0, 0), InformationReply{3, 50}},
      {"host name of 1,024 bytes", information(0, 0, 1024, 1024), InformationReply{0, 0}},
      {"largest counts", information(65535, 65535, 4, 10), InformationReply{65535, 65535}},
      {"19 bytes",
       [] {
         auto r = information(1, 1, 0, 0);
         r.pop_back();
         return r;
       }(),
       std::nullopt},
      {"host name length 1,025", information(1, 1, 1025, 1025), std::nullopt},
      {"host name cut short", information(1, 1, 9, 8), std::nullopt},
      {"rules echo",
       [] {
         auto r = information(1, 1, 0, 0);
         // Index 10 is the opcode, the last echoed byte. A reply that is otherwise well formed
         // must not pass as the answer to a different query.
         r[10] = 'r';
         return r;
       }(),
       std::nullopt},
  };
  // Any one of the 11 echoed bytes differing makes the reply foreign.
  for (std::size_t at = 0; at < 11; ++at) {
    auto reply = information(1, 1, 0, 0);
    // Flipping one bit is certain to change the byte, and the reply is built anew on each pass, so
    // exactly one echoed byte is wrong at a time.
    reply[at] ^= 0x01;
    cases.push_back({"echo byte changed", reply, std::nullopt});
  }
  for (const auto& c : cases) {
    auto parsed = parse_information_reply(c.reply, request);
    if (c.expected) {
      ASSERT_TRUE(parsed) << c.what;
      EXPECT_EQ(parsed->players, c.expected->players) << c.what;
      EXPECT_EQ(parsed->max_players, c.expected->max_players) << c.what;
    } else {
      ASSERT_FALSE(parsed) << c.what;
      EXPECT_EQ(parsed.error(), kServerQueryResponseInvalid) << c.what;
    }
  }
}

TEST(ServerQueryReplies, RulesReplyChecks) {
  std::vector<std::pair<std::string, std::string>> many;
  // Distinct names, because equal ones would merge in the map and hide how many rules were read.
  for (int i = 0; i < 257; ++i) many.emplace_back("r" + std::to_string(i), "v");
  const std::vector<std::pair<std::string, std::string>> allowed(many.begin(), many.begin() + 256);

  struct Case {
    const char* what;
    QueryBytes reply;
    std::optional<RuleMap> expected;
  };
  // Reading stops after the counted rules, so the three bytes added here are ignored and do not
  // spoil the reply.
  auto with_tail = rules({{"version", "0.3.7"}});
  with_tail.insert(with_tail.end(), {1, 2, 3});
  auto short_value = rules({{"version", "0.3.7"}});
  short_value.pop_back();
  // One bad text refuses the whole reply, not just its own rule. C0 AF is an overlong form of "/",
  // ED A0 80 encodes the surrogate U+D800, and E2 82 is a three-byte character without its end.
  const std::vector<Case> cases = {
      {"two rules", rules({{"version", "0.3.7-R2"}, {"weather", "10"}}),
       RuleMap{{"version", "0.3.7-R2"}, {"weather", "10"}}},
      {"a repeated name keeps the last value", rules({{"version", "a"}, {"version", "b"}}), RuleMap{{"version", "b"}}},
      {"no rules in 13 bytes", rules({}), RuleMap{}},
      {"bytes after the last rule", with_tail, RuleMap{{"version", "0.3.7"}}},
      {"UTF-8 texts", rules({{"idioma", "Español"}}), RuleMap{{"idioma", "Español"}}},
      {"12 bytes",
       [] {
         // Eleven echoed bytes and half of the two-byte count.
         auto r = echo(kRulesOpcode);
         r.push_back(0);
         return r;
       }(),
       std::nullopt},
      {"information echo",
       [] {
         auto r = rules({});
         r[10] = 'i';
         return r;
       }(),
       std::nullopt},
      {"257 rules", rules(many), std::nullopt},
      {"value cut short", short_value, std::nullopt},
      {"more rules counted than sent", rules({{"version", "x"}}, 2), std::nullopt},
      {"value not UTF-8", rules({{"version", "\xFF"}}), std::nullopt},
      {"overlong UTF-8", rules({{"version", "\xC0\xAF"}}), std::nullopt},
      {"UTF-16 surrogate", rules({{"version", "\xED\xA0\x80"}}), std::nullopt},
      {"name not UTF-8", rules({{"\xE2\x82", "x"}}), std::nullopt},
  };
  for (const auto& c : cases) {
    // This parser is handed the address and port instead of the request, so they must be the ones
    // echo() used.
    auto parsed = parse_rules_reply(c.reply, kLoopback, 7777);
    if (c.expected) {
      ASSERT_TRUE(parsed) << c.what;
      EXPECT_EQ(*parsed, *c.expected) << c.what;
    } else {
      ASSERT_FALSE(parsed) << c.what;
      EXPECT_EQ(parsed.error(), kServerQueryResponseInvalid) << c.what;
    }
  }
  auto most = parse_rules_reply(rules(allowed), kLoopback, 7777);
  ASSERT_TRUE(most);
  // 256 distinct names in and 256 entries out: the limit is inclusive and nothing was dropped.
  EXPECT_EQ(most->size(), 256u);
}

// Returns null after a failed start, because a gtest ASSERT cannot be used in a function that
// returns a value. Callers must therefore assert the pointer before using it.
std::unique_ptr<GameServer> start_peer(const json& script) {
  auto server = GameServer::start(script);
  EXPECT_TRUE(server) << server.error();
  return server ? std::move(*server) : nullptr;
}

// Two lower-case digits for each byte, high half first, to match the peer's "hex" field: 11 bytes
// become 22 characters.
std::string hex_of(const QueryRequest& request) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : request) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(ServerQuery, AnsweringServerIsOnline) {
  auto peer = start_peer(json::parse(R"({
      "i": [{"players": 65535, "maxPlayers": 1000}],
      "r": [{"rules": [["weather", "3"], ["version", "0.3.7"], ["version", "0.3.DL"]]}]})"));
  ASSERT_TRUE(peer);
  const auto started = std::chrono::steady_clock::now();
  auto status = query_server("127.0.0.1", peer->port(), kPatient);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, "online");
  // More players than places is passed on as received, neither refused nor clamped to the maximum
  // of 1000.
  EXPECT_EQ(status->players, 65535u);
  EXPECT_EQ(status->max_players, 1000u);
  // The script sends the version rule twice, and the last one wins.
  EXPECT_EQ(status->version, "0.3.DL");
  // In milliseconds: no more than the whole query took, however busy the machine made it.
  ASSERT_TRUE(status->ping_ms);
  EXPECT_LE(static_cast<std::int64_t>(*status->ping_ms), took.count());

  // Exactly the two 11-byte requests, from one socket, naming the address and port asked.
  const json datagrams = peer->datagrams();
  ASSERT_EQ(datagrams.size(), 2u);
  // The port is chosen when the peer starts, so the expected bytes are built from it here and
  // cannot be written as a literal.
  EXPECT_EQ(datagrams[0]["hex"], hex_of(build_query_request(kLoopback, peer->port(), kInformationOpcode)));
  EXPECT_EQ(datagrams[1]["hex"], hex_of(build_query_request(kLoopback, peer->port(), kRulesOpcode)));
  EXPECT_EQ(datagrams[0]["fromPort"], datagrams[1]["fromPort"]);
}

TEST(ServerQuery, RulesThatFailOnlyLoseTheVersion) {
  json many = json::array();
  // All 257 entries share one name, so the limit must count entries and not distinct names. A
  // parser that merged them first would report version "x".
  for (int i = 0; i < 257; ++i) many.push_back(json::array({"version", "x"}));
  const std::vector<std::pair<const char*, json>> rule_steps = {
      {"silent", json::parse(R"({"reply": "silent"})")},
      {"257 rules", json::object({{"rules", many}})},
      {"value not UTF-8", json::parse(R"({"rules": [["version", {"hex": "c0af"}]]})")},
      {"wrong header", json::parse(R"({"reply": "wrong_header"})")},
      {"no version rule", json::parse(R"({"rules": [["weather", "10"]]})")},
  };
  for (const auto& [what, step] : rule_steps) {
    json script = json::parse(R"({"i": [{"players": 7}]})");
    // Each opcode takes a list of steps, so the single step is wrapped in an array.
    script["r"] = json::array({step});
    auto peer = start_peer(script);
    ASSERT_TRUE(peer);
    // Only the silent rules step waits its deadline out.
    auto status = query_server("127.0.0.1", peer->port(), kPatient);
    ASSERT_TRUE(status) << what << ": " << status.error();
    EXPECT_EQ(status->state, "online") << what;
    EXPECT_EQ(status->players, 7u) << what;
    // The player count survives while the version is left empty: a failed rules query must not
    // turn an online server into an offline one.
    EXPECT_EQ(status->version, std::nullopt) << what;
  }
}

TEST(ServerQuery, PingIsTheRoundTripOfTheInformationQuery) {
  // The two delays differ so that the queries can be told apart. A ping that wrongly covered both
  // would leave almost nothing between itself and the total, where at least 600 ms are required.
  auto peer = start_peer(json::parse(R"({"i": [{"delayMs": 150}], "r": [{"delayMs": 600}]})"));
  ASSERT_TRUE(peer);
  // The deadline only bounds a fault: each reply ends its wait as soon as it arrives.
  const auto started = std::chrono::steady_clock::now();
  auto status = query_server("127.0.0.1", peer->port(), ServerQueryTimings{10s, 100ms});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(status->ping_ms);
  EXPECT_GE(*status->ping_ms, 150u);
  // The slower rules reply is not part of it: its 600 ms come after the ping, however busy the
  // machine.
  EXPECT_GE(took.count() - static_cast<std::int64_t>(*status->ping_ms), 600) << "ping " << *status->ping_ms;
  // The script names no rules, so this is the version the peer sends by default.
  EXPECT_EQ(status->version, "0.3.7-R2");
}

// A port nobody listens on: the kernel answers the datagram with "connection refused".
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays zero, which lets the kernel pick a free one; getsockname then tells which it
  // was, before the socket is closed.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The kernel reports the port in network byte order, while the query functions take it in host
  // order.
  return ntohs(address.sin_port);
}

TEST(ServerQuery, FailuresHaveTheirCodes) {
  // Each information query uses up one step, so these five must stay in the order of the last five
  // cases below.
  auto peer = start_peer(json::parse(R"({"i": [
      {"reply": "silent"},
      {"reply": "slow", "delayMs": 500},
      {"reply": "wrong_header"},
      {"reply": "truncated", "length": 19},
      {"reply": "normal", "hostnameLength": 1025}]})"));
  ASSERT_TRUE(peer);
  struct Case {
    const char* what;
    std::string host;
    std::uint16_t port;
    std::string_view code;
    // The short deadline where none is met: a reply 500 ms late misses it however late the
    // wait is woken; an awaited reply or refusal gets the patient one.
    ServerQueryTimings timings = kPatient;
  };
  // The first five cases never reach the peer and use none of its steps. A host of 254 bytes is
  // refused as configuration, while 253 gets as far as name resolution and fails there. "::1" is a
  // valid address but yields no IPv4 one, so it counts as a resolution failure.
  const std::vector<Case> cases = {
      {"empty host", "", 7777, kServerQueryConfigurationInvalid},
      {"host of 254 bytes", std::string(254, 'a'), 7777, kServerQueryConfigurationInvalid},
      {"host of 253 bytes is only unresolvable", std::string(253, 'a'), 7777, kServerQueryDnsFailed},
      {"IPv6 only", "::1", 7777, kServerQueryDnsFailed},
      {"nothing listening", "127.0.0.1", closed_port(), kServerQueryFailed},
      // The peer's script, one step per query in this order:
      {"silence", "127.0.0.1", peer->port(), kServerQueryTimeout, kFast},
      {"reply after the deadline", "127.0.0.1", peer->port(), kServerQueryTimeout, kFast},
      {"wrong header", "127.0.0.1", peer->port(), kServerQueryResponseInvalid},
      {"truncated", "127.0.0.1", peer->port(), kServerQueryResponseInvalid},
      {"host name too long", "127.0.0.1", peer->port(), kServerQueryResponseInvalid},
  };
  for (const auto& c : cases) {
    auto status = query_server(c.host, c.port, c.timings);
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error(), c.code) << c.what;
  }
  // An information query that failed sends no rules query.
  for (const auto& d : peer->datagrams()) EXPECT_EQ(d["opcode"], "i");
}

TEST(ServerStatusRetries, ThreeAttemptsEachOnItsOwnSocket) {
  struct Case {
    const char* what;
    json steps;
    std::string state;
  };
  // The last case has a single step for three attempts: the peer goes on using it, so every
  // attempt meets silence.
  const std::vector<Case> cases = {
      {"silent twice, then answers", json::parse(R"([{"reply": "silent"}, {"reply": "silent"}, {"players": 9}])"),
       "online"},
      {"invalid twice, then answers",
       json::parse(R"([{"reply": "wrong_header"}, {"reply": "truncated"}, {"players": 9}])"), "online"},
      {"never answers", json::parse(R"([{"reply": "silent"}])"), "offline"},
  };
  for (const auto& c : cases) {
    // The rules are answered too, so that an attempt that succeeds does not wait out their deadline.
    auto peer = start_peer(json::object({{"i", c.steps}, {"r", json::array({json::object()})}}));
    ASSERT_TRUE(peer);
    // A silent attempt waits the deadline out; the answer that follows must not miss it.
    const state::ServerStatus status =
        fetch_server_status("127.0.0.1", peer->port(), c.state == "online" ? kPatient : kFast);
    EXPECT_EQ(status.state, c.state) << c.what;
    if (c.state == "online") {
      EXPECT_EQ(status.players, 9u) << c.what;
    } else {
      // Offline comes with every other field empty, so no count or version stands beside it.
      EXPECT_EQ(status, (state::ServerStatus{"offline", {}, {}, {}, {}})) << c.what;
    }
    const json datagrams = peer->datagrams();
    std::vector<json> information;
    for (const auto& d : datagrams) {
      // A successful attempt also sends a rules query, which would upset the count of attempts.
      if (d["opcode"] == "i") information.push_back(d);
    }
    ASSERT_EQ(information.size(), 3u) << c.what;
    std::set<int> source_ports;
    for (const auto& d : information) source_ports.insert(d["fromPort"].get<int>());
    // A set drops repeats, so three entries mean three different source ports.
    EXPECT_EQ(source_ports.size(), 3u) << c.what;
    // The pause comes after a failed attempt, never before the first.
    for (std::size_t i = 1; i < information.size(); ++i) {
      // The 100 ms is the pause in both timings. The invalid replies show it best, since those
      // attempts end at once and no deadline adds to the gap.
      EXPECT_GE(information[i]["atMs"].get<int>() - information[i - 1]["atMs"].get<int>(), 100) << c.what;
    }
  }
}

TEST(ServerStatusRetries, ConfigurationFailureIsNotRetried) {
  const auto started = std::chrono::steady_clock::now();
  // Both times are far above the limit checked below: retrying would cost two pauses of 2 s, so
  // finishing within one second shows that no pause was taken.
  const state::ServerStatus status = fetch_server_status("", 7777, ServerQueryTimings{2000ms, 2000ms});
  EXPECT_EQ(status, (state::ServerStatus{"offline", {}, {}, {}, {}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// ---- the gate and the command ---------------------------------------------------------------

// Answers of the window "main"; nothing means the question fails.
struct WindowAnswers {
  // The defaults describe an ordinary window on screen, so WindowAnswers{} is the case that lets a
  // query through.
  std::optional<bool> visible = true;
  std::optional<bool> minimized = false;
};

// Only the two questions are scripted. The actions succeed without effect, so hide() does not
// change what is_visible() answers.
class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(WindowAnswers answers) : answers_(answers) {}
  std::string label() const override { return "main"; }
  std::expected<void, shell::ShellError> minimize() override { return {}; }
  std::expected<void, shell::ShellError> hide() override { return {}; }
  std::expected<void, shell::ShellError> show() override { return {}; }
  std::expected<bool, shell::ShellError> is_visible() override { return answer(answers_.visible); }
  std::expected<bool, shell::ShellError> is_minimized() override { return answer(answers_.minimized); }

 private:
  // Turns a missing answer into a shell error, which lets a case make one question fail while the
  // other still works.
  static std::expected<bool, shell::ShellError> answer(std::optional<bool> value) {
    if (!value) return std::unexpected(shell::ShellError{"window is gone"});
    return *value;
  }
  WindowAnswers answers_;
};

// Built without answers it holds a null window, which stands for an application whose main window
// does not exist.
class AppWithWindow : public testing::FakeApp {
 public:
  explicit AppWithWindow(std::optional<WindowAnswers> window) {
    if (window) window_ = std::make_shared<FakeWindow>(*window);
  }
  std::shared_ptr<shell::Window> get_window(const std::string& label) override {
    // Other labels find nothing, so a gate that asked for the wrong window would see none and let
    // the hidden cases through.
    return label == "main" ? window_ : nullptr;
  }

 private:
  std::shared_ptr<shell::Window> window_;
};

// Poisoned is a state of the lock, not of the session: the question whether a game is running
// cannot be answered at all.
enum class Session { None, Active, Poisoned };

// Both the gate and the refresh command run through this table, so a new rule for the gate is
// checked in the command as well.
struct GateCase {
  const char* what;
  Session session;
  std::optional<WindowAnswers> window;
  bool allowed;
};

const std::vector<GateCase>& gate_cases() {
  // An active session closes the gate whatever the window says. Without one, a window known to be
  // hidden or minimised closes it, and a question that fails does not. The last case shows that a
  // failed question cannot outweigh a known "hidden".
  static const std::vector<GateCase> cases = {
      {"no session, visible window", Session::None, WindowAnswers{}, true},
      {"no window at all", Session::None, std::nullopt, true},
      {"game session active", Session::Active, WindowAnswers{}, false},
      {"game session, no window", Session::Active, std::nullopt, false},
      {"poisoned session lock counts as none", Session::Poisoned, WindowAnswers{}, true},
      {"hidden", Session::None, WindowAnswers{false, false}, false},
      {"minimised", Session::None, WindowAnswers{true, true}, false},
      {"visibility question fails", Session::None, WindowAnswers{std::nullopt, false}, true},
      {"minimised question fails", Session::None, WindowAnswers{true, std::nullopt}, true},
      {"hidden, minimised question fails", Session::None, WindowAnswers{false, std::nullopt}, false},
  };
  return cases;
}

void set_session(state::AppState& app_state, Session session) {
  // The guard is a temporary that is released at the end of this statement, so the code under test
  // can take the same lock afterwards.
  if (session == Session::Active) **app_state.game_session.lock() = state::GameSession{};
  if (session == Session::Poisoned) app_state.game_session.poison();
}

TEST(ServerQueryGate, SessionAndWindowDecide) {
  for (const auto& c : gate_cases()) {
    AppWithWindow app(c.window);
    // New state for each case, since a session or a poisoned lock would otherwise carry over to
    // the next.
    state::AppState app_state;
    set_session(app_state, c.session);
    EXPECT_EQ(server_query_allowed(app, app_state), c.allowed) << c.what;
  }
}

TEST(RefreshServerStatus, StoresTheStatusOnlyWhenTheGateOpens) {
  for (const auto& c : gate_cases()) {
    // Each case gets its own peer, so an empty list of datagrams speaks for that case alone.
    auto peer = start_peer(json::parse(R"({"i": [{"players": 12, "maxPlayers": 100}], "r": [{}]})"));
    ASSERT_TRUE(peer);
    AppWithWindow app(c.window);
    state::AppState app_state;
    set_session(app_state, c.session);
    (*app_state.snapshot.write())->nickname = "Juan";

    auto answer = refresh_server_status(app, app_state, GameServerAddress{"127.0.0.1", peer->port()}, kPatient);
    // A closed gate is no error: the command still succeeds and returns the snapshot as it is.
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    const Ordered& server = (*answer)["server"];
    // The nickname was set before the call, so finding it here shows that a refresh replaces the
    // server part and leaves the rest alone.
    EXPECT_EQ((*answer)["nickname"], "Juan") << c.what;
    if (c.allowed) {
      EXPECT_EQ(server["state"], "online") << c.what;
      EXPECT_EQ(server["players"], 12) << c.what;
      EXPECT_EQ(server["maxPlayers"], 100) << c.what;
      EXPECT_EQ(server["version"], "0.3.7-R2") << c.what;
      // The answer and the stored snapshot are checked separately, because returning the new
      // status without storing it would pass the checks above.
      EXPECT_EQ((*app_state.snapshot.read())->server.state, "online") << c.what;
    } else {
      // "checking" with empty fields is how a new state begins, so this shows that a closed gate
      // left it untouched.
      EXPECT_EQ(server,
                Ordered::parse(R"({"state":"checking","players":null,"maxPlayers":null,"pingMs":null,"version":null})"))
          << c.what;
      // The status alone could not tell a skipped query from one whose result was thrown away; the
      // peer's record can.
      EXPECT_TRUE(peer->datagrams().empty()) << c.what;
    }
  }
}

TEST(RefreshServerStatus, UnreachableServerIsStoredAsOffline) {
  testing::FakeApp app;
  state::AppState app_state;
  (*app_state.snapshot.write())->server =
      state::ServerStatus{"online", 5, 10, 20, std::string("0.3.7")};  // an earlier answer
  auto answer = refresh_server_status(app, app_state, GameServerAddress{"127.0.0.1", closed_port()}, kFast);
  ASSERT_TRUE(answer) << answer.error();
  // The earlier 5 players, 10 places, ping and version must all go. A merge would leave old
  // numbers beside "offline".
  EXPECT_EQ((*answer)["server"],
            Ordered::parse(R"({"state":"offline","players":null,"maxPlayers":null,"pingMs":null,"version":null})"));
  EXPECT_EQ((*app_state.snapshot.read())->server, (state::ServerStatus{"offline", {}, {}, {}, {}}));
}

TEST(RefreshServerStatus, PoisonedSnapshotFailsTheCommand) {
  // An open gate reaches the lock when the new status is to be stored, a closed one when the old
  // snapshot is to be returned. Both ways must give the same code.
  for (bool gate_open : {true, false}) {
    // The second answer is "minimised", so gate_open false yields a minimised window and a closed
    // gate.
    AppWithWindow app(WindowAnswers{true, !gate_open});
    state::AppState app_state;
    app_state.snapshot.poison();
    // An empty host fails as a configuration error that is not retried, so the open case reaches
    // the snapshot quickly and without a peer.
    auto answer = refresh_server_status(app, app_state, GameServerAddress{"", 7777}, kFast);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "SNAPSHOT_LOCK_FAILED");
  }
}

}  // namespace
}  // namespace quenmar::launcher::game
