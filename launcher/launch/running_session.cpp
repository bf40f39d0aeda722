#include "quenmar/launcher/launch/running_session.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "quenmar/launcher/api/security_api_error.hpp"
#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/launcher/logging/logging.hpp"

namespace quenmar::launcher::launch {

namespace {

constexpr std::string_view kTarget = "quenmar_launcher::commands";
using TimePoint = LaunchTiming::TimePoint;

// A periodic timer on a fixed grid: a tick that is late fires once, and the next one is the
// first grid point after now (the missed ones are skipped).
struct GridTimer {
  TimePoint next;
  std::chrono::seconds period;
  bool due(TimePoint now) const { return now >= next; }
  void fired(TimePoint now) {
    if (now < next) return;
    const auto behind = (now - next) / period;
    next += period * (behind + 1);
  }
};

enum class Wake { Event, Report, Heartbeat, Liveness };

class SessionClient {
 public:
  SessionClient(RunningSession session, RuntimeEventReceiver events)
      : session_(std::move(session)), events_(std::move(events)), timing_(*session_.timing) {
    const auto start = timing_.now();
    heartbeat_ = GridTimer{start + kHeartbeatPeriod, kHeartbeatPeriod};
    report_ = GridTimer{start + kReportPeriod, kReportPeriod};
    liveness_ = GridTimer{start, kLivenessPeriod};
  }

  void run() {
    for (;;) {
      std::vector<Wake> ready = wait_for_wake();
      std::shuffle(ready.begin(), ready.end(), random_);
      if (!serve(ready.front())) break;
      if (failures_ >= kFailuresEndingSession) {
        publish_runtime_notice(*session_.app, kSessionUnverifiedNotice);
        break;
      }
      if (stop_set()) break;
    }
    end();
  }

 private:
  bool stop_set() const { return session_.stop && session_.stop->load(); }

  // Everything that is ready now, after waiting for the first of them when nothing is.
  std::vector<Wake> wait_for_wake() {
    for (;;) {
      std::vector<Wake> ready;
      const auto now = timing_.now();
      if (events_.state() != RuntimeEventReceiver::State::Empty) ready.push_back(Wake::Event);
      if (!evidence_.empty() && report_.due(now)) ready.push_back(Wake::Report);
      if (heartbeat_.due(now)) ready.push_back(Wake::Heartbeat);
      if (liveness_.due(now)) ready.push_back(Wake::Liveness);
      if (!ready.empty()) return ready;
      TimePoint next = std::min(heartbeat_.next, liveness_.next);
      if (!evidence_.empty()) next = std::min(next, report_.next);
      (void)events_.wait_until(timing_, next);
    }
  }

  // False when the session ends.
  bool serve(Wake wake) {
    switch (wake) {
      case Wake::Event: return serve_event();
      case Wake::Report: serve_report(); return true;
      case Wake::Heartbeat: serve_heartbeat(); return true;
      case Wake::Liveness:
        liveness_.fired(timing_.now());
        return game_session_alive(*session_.app, session_.session_id, session_.game_pid, *session_.processes);
    }
    return true;
  }

  bool serve_event() {
    auto event = events_.try_receive();
    if (!event) {
      // The channel has closed. When the session was told to stop (the next launch stops the
      // old monitor), that is no surprise worth telling the player about.
      if (!stop_set()) publish_runtime_notice(*session_.app, kMonitoringStoppedNotice);
      return false;
    }
    const bool event_passed = session_.runtime->evaluate(session_.installation, session_.policy, *event, evidence_);
    passed_ = passed_ && event_passed;
    if (!event_passed) {
      if (detections_.size() < kMaxPendingDetections) detections_.push_back(runtime_detection());
      publish_runtime_notice(*session_.app, kRuntimeFailedNotice);
    }
    return true;
  }

  static state::DetectionRecord runtime_detection() {
    state::DetectionRecord record;
    record.detection_id = api::new_random_uuid();
    record.category = state::DetectionCategory::RequiredEvidenceUnavailable;
    record.severity = state::DetectionSeverity::Critical;
    record.source = state::DetectionSource::RuntimeMonitor;
    record.safe_summary = std::string(kRuntimeFailedNotice);
    return record;
  }

  void serve_report() {
    report_.fired(timing_.now());
    // send_session_report checks the report first; one it refuses is sent nowhere and counts
    // as a failed call like any other.
    auto sent = api::send_session_report(session_.client, session_.bearer, session_.session_id, session_.nonce,
                                         session_.next_sequence, evidence_, passed_, detections_);
    if (!sent) {
      count_failure();
      return;
    }
    if (session_.next_sequence < std::numeric_limits<std::uint64_t>::max()) ++session_.next_sequence;
    evidence_.clear();
    detections_.clear();
    passed_ = true;
    failures_ = 0;
  }

  void serve_heartbeat() {
    heartbeat_.fired(timing_.now());
    if (send_heartbeat(session_.client, session_.bearer, session_.session_id)) {
      failures_ = 0;
    } else {
      count_failure();
    }
  }

  void count_failure() {
    if (failures_ < std::numeric_limits<std::uint8_t>::max()) ++failures_;
  }

  void end() {
    if (session_.stop) session_.stop->store(true);
    auto app_state = session_.app->state<state::AppState>();
    if (app_state) {
      // The window and the presence belong to whichever session the slot holds: a session
      // that a newer launch replaced leaves both to the newer one.
      bool slot_is_ours_or_empty = true;
      std::optional<state::GameSession> released;
      if (auto slot = app_state->game_session.lock()) {
        if (**slot) {
          if ((**slot)->session_id == session_.session_id) {
            released = std::move(**slot);
            (*slot)->reset();
          } else {
            slot_is_ours_or_empty = false;
          }
        }
      }
      released.reset();  // closes the record's process handles, outside the lock
      if (slot_is_ours_or_empty) {
        if (auto window = session_.app->get_window("main")) (void)window->show();
        // While the player has the presence switched off this changes nothing.
        discord::update_presence(app_state->presence,
                                 discord::Presence{discord::PresenceMode::InLauncher, discord::presence_clock_now()});
      }
    }
    logging::info(kTarget, "game security session ended", {{"pid", session_.game_pid}});
  }

  RunningSession session_;
  RuntimeEventReceiver events_;
  LaunchTiming& timing_;
  GridTimer heartbeat_{};
  GridTimer report_{};
  GridTimer liveness_{};
  std::uint8_t failures_ = 0;
  bool passed_ = true;
  api::EvidenceSet evidence_;
  std::vector<state::DetectionRecord> detections_;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace

RunningSession::~RunningSession() {
  state::wipe_secret(bearer);
  state::wipe_secret(nonce);
}

bool game_session_alive(shell::AppHandle& app, const api::Uuid& session_id, std::uint32_t pid,
                        platform::ProcessTable& table) {
  auto app_state = app.state<state::AppState>();
  if (!app_state) return false;
  auto slot = app_state->game_session.lock();
  if (!slot || !**slot) return false;
  const state::GameSession& session = ***slot;
  if (session.session_id != session_id || !session.pid_known || session.pid != pid) return false;
  auto alive = platform::is_process_alive(pid, table);
  return alive && *alive;
}

std::expected<void, api::SecurityApiError> send_heartbeat(const api::SecurityApiClient& client, std::string_view bearer,
                                                          const api::Uuid& session_id) {
  auto url = client.resolve("/api/security/heartbeat");
  if (!url) return std::unexpected(api::SecurityApiError::Configuration);
  auto request = api::with_bearer(client.http.post(std::move(*url)), bearer);
  if (!request) return std::unexpected(api::SecurityApiError::Configuration);
  request->body(api::write_session_ref(api::SessionRef{session_id}), "application/json");
  auto response = client.http.send(std::move(*request));
  if (!response) return std::unexpected(api::map_security_transport_error(std::move(response.error())));
  api::observe_server_date(*response);
  return api::check_security_status(response->status());
}

void publish_runtime_notice(shell::AppHandle& app, std::string_view message) {
  logging::warn(kTarget, "runtime security notice", {{"notice", std::string(message)}});
  auto app_state = app.state<state::AppState>();
  if (!app_state) return;
  if (auto snapshot = app_state->snapshot.write()) {
    (*snapshot)->security.detection =
        state::DetectionInfo{api::new_random_uuid().to_string(), "RUNTIME_INTEGRITY", std::string(message)};
  }
}

void run_security_session(RunningSession session, RuntimeEventReceiver events) {
  SessionClient client(std::move(session), std::move(events));
  client.run();
}

void run_runtime_monitor(std::unique_ptr<RuntimeMonitor> monitor, state::SessionStopFlag stop,
                         RuntimeEventSender events, LaunchTiming& timing) {
  if (!monitor) return;
  try {
    monitor->run(stop, std::move(events), timing);
  } catch (...) {
    logging::warn_current_exception(kTarget, "the runtime monitor failed");
  }
}

void start_running_session(RunningSession session) {
  shell::AppHandle& app = *session.app;
  auto channel = runtime_event_channel(kRuntimeEventCapacity);
  // std::function wants copyable tasks: what each one owns travels in a shared box.
  struct MonitorTask {
    std::unique_ptr<RuntimeMonitor> monitor;
    state::SessionStopFlag stop;
    RuntimeEventSender events;
    LaunchTiming* timing;
  };
  auto monitor = std::make_shared<MonitorTask>(
      MonitorTask{std::move(session.monitor), session.stop, std::move(channel.first), session.timing});
  auto client =
      std::make_shared<std::pair<RunningSession, RuntimeEventReceiver>>(std::move(session), std::move(channel.second));
  // The client starts the monitor's loop: when the pool stops before the client runs, neither
  // runs, and no monitor is left waiting for a stop flag that nobody will set.
  app.spawn_blocking([&app, monitor, client]() mutable {
    app.spawn_blocking([monitor] {
      run_runtime_monitor(std::move(monitor->monitor), std::move(monitor->stop), std::move(monitor->events),
                          *monitor->timing);
    });
    monitor.reset();
    run_security_session(std::move(client->first), std::move(client->second));
  });
}

}  // namespace quenmar::launcher::launch
