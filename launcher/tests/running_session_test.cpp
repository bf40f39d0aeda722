// The running game's security session client in process, on a virtual clock whose timers
// stand in for the runtime monitor and the next launch: what it sends the stand-in security
// server and when, what ends it, and what its end leaves behind.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "community_server/harness.hpp"
#include "quenmar/launcher/launch/running_session.hpp"
#include "quenmar/launcher/launch/runtime_events.hpp"
#include "quenmar/launcher/launch/timing.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher::launch {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::string_view kSessionId = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";
const std::string kCredential(43, 'A');

api::Uuid uuid(std::string_view text) {
  api::Uuid id;
  for (std::size_t i = 0, j = 0; i < text.size(); ++i) {
    if (text[i] == '-') continue;
    const int digit = std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : text[i] - 'a' + 10;
    id.bytes[j / 2] = static_cast<std::uint8_t>(id.bytes[j / 2] | (j % 2 == 0 ? digit << 4 : digit));
    ++j;
  }
  return id;
}

// An application with the window "main", which counts how often it was shown.
class SessionApp : public testing::FakeApp {
 public:
  class CountingWindow : public shell::Window {
   public:
    std::string label() const override { return "main"; }
    std::expected<void, shell::ShellError> minimize() override { return {}; }
    std::expected<void, shell::ShellError> hide() override { return {}; }
    std::expected<void, shell::ShellError> show() override {
      ++shown;
      return {};
    }
    std::expected<bool, shell::ShellError> is_visible() override { return shown > 0; }
    std::expected<bool, shell::ShellError> is_minimized() override { return false; }
    std::atomic<int> shown{0};
  };
  std::shared_ptr<shell::Window> get_window(const std::string& label) override {
    return label == "main" ? window : nullptr;
  }
  std::shared_ptr<CountingWindow> window = std::make_shared<CountingWindow>();
};

class RunningSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_state = std::make_shared<state::AppState>();
    app_state->presence = discord::start_discord_presence(discord::PresenceMode::InLauncher, 1000);
    discord::set_presence(app_state->presence, discord::Presence{discord::PresenceMode::Playing, 2000});
    app.manage(app_state);
    install(kSessionId);
  }

  // Puts a session of this id for the test process (a game that keeps running) into the slot.
  void install(std::string_view id) {
    state::GameSession record;
    record.session_id = uuid(id);
    record.pid = static_cast<std::uint32_t>(::getpid());
    record.pid_known = true;
    **app_state->game_session.lock() = std::move(record);
  }

  // The stand-in server answering heartbeats and reports as given (204 when not).
  void serve(Json heartbeats = Json::array({Json{{"status", 204}}}),
             Json reports = Json::array({Json{{"status", 204}}})) {
    auto started = peers::CommunityServer::start({{"routes",
                                                   {{{"path", "/api/security/heartbeat"}, {"responses", heartbeats}},
                                                    {{"path", "/api/security/report"}, {"responses", reports}}}}});
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
  }

  // Runs the client to its end on the test's thread.
  void run() {
    RunningSession session(api::new_security_api_client(server->url(), "1.0.18").value());
    session.app = &app;
    session.session_id = uuid(kSessionId);
    session.bearer = kCredential;
    session.nonce = kCredential;
    session.game_pid = static_cast<std::uint32_t>(::getpid());
    session.stop = stop;
    session.next_sequence = 2;
    session.timing = &timing;
    auto receiver = std::move(channel.second);
    run_security_session(std::move(session), std::move(receiver));
  }

  // At `after` on the virtual clock, the monitor observes something.
  void event_at(std::chrono::milliseconds after, api::EvidenceSet evidence, bool passed = true) {
    timing.at(after, [this, evidence, passed] { channel.first.try_send(RuntimeEvent{evidence, passed}); });
  }
  void stop_at(std::chrono::milliseconds after) {
    timing.at(after, [this] { stop->store(true); });
  }

  // The calls the server saw, with the virtual time of the heartbeats known from their order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& request : server->requests()) {
      out.push_back(request["path"] == "/api/security/heartbeat" ? "heartbeat" : "report");
    }
    return out;
  }
  std::vector<Json> reports() const {
    std::vector<Json> out;
    for (const auto& request : server->requests_to("/api/security/report")) {
      out.push_back(Json::parse(request["body"].get<std::string>()));
    }
    return out;
  }
  std::optional<std::string> notice() {
    auto snapshot = app_state->snapshot.read();
    if (!(*snapshot)->security.detection) return std::nullopt;
    return (*snapshot)->security.detection->message;
  }
  bool slot_holds(std::string_view id) {
    auto slot = app_state->game_session.lock();
    return **slot && (**slot)->session_id == uuid(id);
  }

  SessionApp app;
  std::shared_ptr<state::AppState> app_state;
  VirtualTiming timing;
  state::SessionStopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::pair<RuntimeEventSender, RuntimeEventReceiver> channel = runtime_event_channel();
  std::unique_ptr<peers::CommunityServer> server;
};

TEST_F(RunningSessionTest, HeartbeatsEverySixtySecondsAndNoReportWithoutEvidence) {
  // Two refused heartbeats and then an accepted one: the session goes on.
  serve(Json::array({Json{{"status", 503}}, Json{{"status", 401}}, Json{{"status", 204}}}));
  stop_at(239s);
  run();
  EXPECT_EQ(calls(), (std::vector<std::string>{"heartbeat", "heartbeat", "heartbeat"}));
  EXPECT_EQ(timing.elapsed(), 239s) << "the stop flag is read at the next wake-up";
  for (const auto& request : server->requests()) {
    EXPECT_EQ(request["headers"]["Authorization"], "Bearer " + kCredential);
    EXPECT_EQ(request["body"], R"({"sessionId":")" + std::string(kSessionId) + R"("})");
  }
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_FALSE(slot_holds(kSessionId));
}

TEST_F(RunningSessionTest, ThreeFailedCallsInARowHeartbeatsAndReportsMixedEndTheSession) {
  // The heartbeat at 60 s fails; evidence seen at 63 s goes out at once (the report timer has
  // been overdue since 5 s) and fails, and so does its retry at the 65 s mark.
  serve(Json::array({Json{{"status", 503}}}), Json::array({Json{{"status", 500}}}));
  event_at(62s, {api::EvidenceKind::Modules});
  run();
  EXPECT_EQ(calls(), (std::vector<std::string>{"heartbeat", "report", "report"}));
  EXPECT_EQ(timing.elapsed(), 65s);
  EXPECT_EQ(notice(), std::string(kSessionUnverifiedNotice));
  EXPECT_FALSE(slot_holds(kSessionId));
  EXPECT_TRUE(stop->load()) << "the monitor is told to stop too";
}

TEST_F(RunningSessionTest, ARefusedReportIsSentAgainUnchangedAndAnOverdueOneAtOnce) {
  serve(Json::array({Json{{"status", 204}}}), Json::array({Json{{"status", 503}}, Json{{"status", 204}}}));
  event_at(1s, {api::EvidenceKind::Modules}, false);
  event_at(3s, {api::EvidenceKind::Memory});
  // After a quiet spell the report timer is overdue: evidence at 21.5 s goes out at 22 s (the
  // next wake-up), not at the 25 s mark.
  event_at(21500ms, {api::EvidenceKind::Processes});
  stop_at(30s);
  run();
  auto sent = reports();
  ASSERT_EQ(sent.size(), 3u);
  // Refused at 5 s, the same report again at 10 s.
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_EQ(sent[0]["sequence"], 2);
  EXPECT_EQ(sent[0]["sessionNonce"], kCredential);
  EXPECT_EQ(sent[0]["evidence"], Json::array({"MODULES", "MEMORY"}));
  EXPECT_EQ(sent[0]["passed"], false);
  ASSERT_EQ(sent[0]["detections"].size(), 1u);
  EXPECT_EQ(sent[0]["detections"][0]["category"], "REQUIRED_EVIDENCE_UNAVAILABLE");
  EXPECT_EQ(sent[0]["detections"][0]["severity"], "CRITICAL");
  EXPECT_EQ(sent[0]["detections"][0]["source"], "RUNTIME_MONITOR");
  EXPECT_EQ(sent[0]["detections"][0]["safeSummary"], "Runtime integrity validation failed.");
  // Accepted: the next one starts afresh.
  EXPECT_EQ(sent[2]["sequence"], 3);
  EXPECT_EQ(sent[2]["evidence"], Json::array({"PROCESSES"}));
  EXPECT_EQ(sent[2]["passed"], true);
  EXPECT_EQ(sent[2]["detections"], Json::array());
  EXPECT_EQ(notice(), std::string(kRuntimeFailedNotice));
}

TEST_F(RunningSessionTest, AtMostThirtyTwoDetectionsWaitAndPassedStaysFalseUntilAccepted) {
  serve();
  for (int i = 0; i < 33; ++i) event_at(1s, {api::EvidenceKind::Memory}, false);
  event_at(2s, {api::EvidenceKind::Memory}, true);
  stop_at(6s);
  run();
  auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["detections"].size(), 32u);
  EXPECT_EQ(sent[0]["passed"], false);
}

TEST_F(RunningSessionTest, TheEndLeavesAReplacingSessionAndItsWindowAndPresenceAlone) {
  struct Case {
    const char* label;
    std::optional<std::string_view> slot;  // the session the slot holds when the client ends
    bool presence_off;
    bool shown;
    discord::PresenceMode presence_after;
    bool ours_left;
  };
  const std::string_view kOther = "11111111-2222-4333-8444-555555555555";
  for (const Case& c : {Case{"own session", kSessionId, false, true, discord::PresenceMode::InLauncher, false},
                        Case{"replaced", kOther, false, false, discord::PresenceMode::Playing, false},
                        Case{"slot empty", std::nullopt, false, true, discord::PresenceMode::InLauncher, false},
                        Case{"presence off", kSessionId, true, true, discord::PresenceMode::Off, false}}) {
    SCOPED_TRACE(c.label);
    SetUp();
    app.window->shown = 0;
    if (c.presence_off) discord::set_presence(app_state->presence, discord::Presence{});
    { **app_state->game_session.lock() = std::nullopt; }
    if (c.slot) install(*c.slot);
    serve();
    // The next launch has replaced the session and set the old stop flag.
    stop_at(1500ms);
    run();
    EXPECT_EQ(app.window->shown.load(), c.shown ? 1 : 0);
    EXPECT_EQ(app_state->presence.current()->mode, c.presence_after);
    if (c.presence_after == discord::PresenceMode::InLauncher) {
      EXPECT_GT(app_state->presence.current()->start, 2000);
    }
    if (c.slot) {
      EXPECT_EQ(slot_holds(*c.slot), *c.slot != kSessionId);
    }
    EXPECT_EQ(notice(), std::nullopt);
    stop = std::make_shared<std::atomic<bool>>(false);
    channel = runtime_event_channel();
  }
}

TEST_F(RunningSessionTest, AClosedEventChannelEndsTheSessionAndIsOnlyNewsWhenNobodyStoppedIt) {
  serve();
  // The monitor gives up on its own.
  timing.at(3s, [this] { channel.first.reset(); });
  run();
  EXPECT_EQ(notice(), std::string(kMonitoringStoppedNotice));
  EXPECT_EQ(timing.elapsed(), 3s);
  EXPECT_FALSE(slot_holds(kSessionId));

  // The next launch stops the old monitor, which closes its channel before the client wakes.
  // The client serves the closed channel or its liveness tick first, at random: a few rounds
  // see both.
  for (int round = 0; round < 8; ++round) {
    SetUp();
    stop = std::make_shared<std::atomic<bool>>(false);
    channel = runtime_event_channel();
    timing.at(5500ms, [this] {
      stop->store(true);
      channel.first.reset();
    });
    run();
    EXPECT_EQ(notice(), std::nullopt);
    EXPECT_FALSE(slot_holds(kSessionId));
  }
}

TEST_F(RunningSessionTest, AliveOnlyForTheStoredSessionOfARunningGame) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  EXPECT_TRUE(game_session_alive(app, uuid(kSessionId), self));
  EXPECT_FALSE(game_session_alive(app, uuid("11111111-2222-4333-8444-555555555555"), self));
  EXPECT_FALSE(game_session_alive(app, uuid(kSessionId), self + 1));
  { (**app_state->game_session.lock())->pid_known = false; }
  EXPECT_FALSE(game_session_alive(app, uuid(kSessionId), self));
  install(kSessionId);
  // A process that has ended.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  (void)::waitpid(child, nullptr, 0);
  { (**app_state->game_session.lock())->pid = static_cast<std::uint32_t>(child); }
  EXPECT_FALSE(game_session_alive(app, uuid(kSessionId), static_cast<std::uint32_t>(child)));
  install(kSessionId);
  app_state->game_session.poison();
  EXPECT_FALSE(game_session_alive(app, uuid(kSessionId), self));
  // Without the state (the application is ending) nothing is alive.
  testing::FakeApp bare;
  EXPECT_FALSE(game_session_alive(bare, uuid(kSessionId), self));
}

}  // namespace
}  // namespace quenmar::launcher::launch
