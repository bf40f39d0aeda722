// The security session of a running game, from its installation in AppState to its end: the
// client keeps the session alive on the security server (a heartbeat every 60 s), reports what
// the runtime monitor observes (every 5 s while there is something to report), and checks
// every second that the game still runs and is still the stored session. It ends when the game
// is gone or replaced, when three security calls in a row fail, when the monitor stops, or when
// the next launch sets its stop flag; then the session is cleared, the window comes back and
// the presence returns to the launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "quenmar/launcher/api/client.hpp"
#include "quenmar/launcher/api/security_records.hpp"
#include "quenmar/launcher/launch/runtime_checks.hpp"
#include "quenmar/launcher/launch/runtime_events.hpp"
#include "quenmar/launcher/launch/timing.hpp"
#include "quenmar/launcher/platform/processes.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/security/manifest.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::launch {

inline constexpr std::chrono::seconds kHeartbeatPeriod{60};
inline constexpr std::chrono::seconds kReportPeriod{5};
inline constexpr std::chrono::seconds kLivenessPeriod{1};
inline constexpr std::uint8_t kFailuresEndingSession = 3;
inline constexpr std::size_t kMaxPendingDetections = 32;

inline constexpr std::string_view kSessionUnverifiedNotice =
    "The security service could not verify this running session.";
inline constexpr std::string_view kMonitoringStoppedNotice = "Runtime security monitoring stopped unexpectedly.";
inline constexpr std::string_view kRuntimeFailedNotice = "Runtime integrity validation failed.";

// What the running session's tasks get once the session is installed. Moved, never copied;
// the bearer and the nonce are wiped when it is released.
struct RunningSession {
  shell::AppHandle* app = nullptr;
  std::filesystem::path installation;
  security::SecurityPolicy policy;
  api::SecurityApiClient client;
  api::Uuid session_id;
  std::string bearer;
  std::string nonce;
  std::uint32_t game_pid = 0;
  state::SessionStopFlag stop;
  std::unique_ptr<RuntimeMonitor> monitor;
  std::uint64_t next_sequence = 2;
  // The launch's clock, runtime checks and process table.
  LaunchTiming* timing = &system_timing();
  RuntimeChecks* runtime = &plain_runtime_checks();
  platform::ProcessTable* processes = &platform::system_process_table();

  explicit RunningSession(api::SecurityApiClient security_client) : client(std::move(security_client)) {}
  ~RunningSession();
  RunningSession(RunningSession&&) noexcept = default;
  RunningSession& operator=(RunningSession&&) noexcept = default;
  RunningSession(const RunningSession&) = delete;
  RunningSession& operator=(const RunningSession&) = delete;
};

// True only when AppState can be reached, its game_session lock is not poisoned, and the slot
// holds the session with this id whose game process is known, is `pid`, and runs. Holds the
// lock for the whole check; changes nothing.
bool game_session_alive(shell::AppHandle& app, const api::Uuid& session_id, std::uint32_t pid,
                        platform::ProcessTable& table = platform::system_process_table());

// POSTs the session's id to "/api/security/heartbeat" with its bearer. Configuration when the
// address or the bearer is unusable (nothing sent); then the answer is judged as every
// security call's is, after its Date has corrected the clock. The body is not read.
std::expected<void, api::SecurityApiError> send_heartbeat(const api::SecurityApiClient& client, std::string_view bearer,
                                                          const api::Uuid& session_id);

// Carries a message about the running game's security to the page: the security status shows
// it as its finding, and the log keeps it (WARN "runtime security notice").
void publish_runtime_notice(shell::AppHandle& app, std::string_view message);

// The client's task body: runs until the session ends (see above), then ends it. Events come
// from `events`, sent by the monitor loop.
void run_security_session(RunningSession session, RuntimeEventReceiver events);

// The monitor's loop: runs the session's monitor until its stop flag is set (or the monitor
// gives up); the channel closes for the client when it returns.
void run_runtime_monitor(std::unique_ptr<RuntimeMonitor> monitor, state::SessionStopFlag stop,
                         RuntimeEventSender events, LaunchTiming& timing);

// Starts both on the application's blocking pool (they wait on their timers and on the game
// for as long as it runs, and the pool is drained when the application stops) and returns.
void start_running_session(RunningSession session);

}  // namespace quenmar::launcher::launch
