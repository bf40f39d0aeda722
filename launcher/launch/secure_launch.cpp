#include "quenmar/launcher/launch/secure_launch.hpp"

#include <thread>

#include "quenmar/launcher/security/guardian_pipe.hpp"

#include <cstdlib>
#include <initializer_list>
#include <vector>
#include <exception>
#include <future>
#include <optional>

#include "quenmar/launcher/state/account_session.hpp"
#include "quenmar/launcher/api/security_api_error.hpp"
#include "quenmar/launcher/api/security_records.hpp"
#include "quenmar/launcher/clock/clock.hpp"
#include "quenmar/launcher/security/manifest_refresh.hpp"
#include "quenmar/launcher/security/scan.hpp"
#include "quenmar/launcher/game_package/manifest.hpp"
#include "quenmar/launcher/api/endpoints.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/version.hpp"
#include "quenmar/launcher/launch/game_processes.hpp"
#include "quenmar/launcher/launch/game_session.hpp"
#include "quenmar/launcher/launch/game_start.hpp"
#include "quenmar/launcher/security/session.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher::launch {

namespace fs = std::filesystem;
using api::SecuritySessionError;

namespace {

constexpr std::string_view kTarget = "quenmar_launcher::commands";

using Failed = std::unexpected<std::string>;
Failed fail(std::string_view code) { return std::unexpected(std::string(code)); }

// Runs blocking work on the blocking pool and waits for it; nothing when the job threw or was
// dropped without running.
template <typename Work>
auto on_blocking_pool(shell::AppHandle& app, Work work) -> std::optional<decltype(work())> {
  using Result = decltype(work());
  auto promise = std::make_shared<std::promise<Result>>();
  auto answer = promise->get_future();
  app.spawn_blocking([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return answer.get();
  } catch (...) {
    return std::nullopt;
  }
}

std::filesystem::path expected_game_executable(const fs::path& installation) {
  // The game runs from the folder samp.exe was started in, which is the resolved one.
  std::error_code error;
  fs::path resolved = fs::canonical(installation, error);
  return (error ? installation : resolved) / "gta_sa.exe";
}

// Wipes the launch's own copies of credentials when it ends, however it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::initializer_list<std::string*> secrets) : secrets_(secrets) {}
  ~WipeOnExit() {
    for (std::string* secret : secrets_) state::wipe_secret(*secret);
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::vector<std::string*> secrets_;
};

// The admission exchange: session, first report, validation.
struct Admission {
  CreatedSession session;
  LaunchToken token;
};

std::expected<Admission, SecuritySessionError> one_exchange(const api::SecurityApiClient& client,
                                                            const account::AccountSession& account,
                                                            const std::string& nickname, std::uint64_t manifest_version,
                                                            bool passed,
                                                            const std::vector<state::DetectionRecord>& detections) {
  api::SessionStartRequest start{nickname, std::string(kLauncherVersion), manifest_version};
  auto session = create_security_session(client, account.identity_token, start);
  if (!session) return std::unexpected(session.error());
  // An abandoned attempt's credentials are wiped too; a kept one has been moved out by then.
  WipeOnExit wipe_session{&session->bearer, &session->nonce};
  const api::EvidenceSet evidence{api::EvidenceKind::Manifest, api::EvidenceKind::GameFiles, api::EvidenceKind::Client};
  auto reported = api::send_session_report(client, session->bearer, session->session_id, session->nonce, 1, evidence,
                                           passed, detections);
  if (!reported) return std::unexpected(SecuritySessionError::from(reported.error()));
  if (!passed) return std::unexpected(SecuritySessionError{SecuritySessionError::Kind::NotVerified});
  auto token = validate_launch_authorization(client, session->bearer, session->session_id);
  if (!token) return std::unexpected(token.error());
  WipeOnExit wipe_token{&token->token};
  return Admission{std::move(*session), std::move(*token)};
}

}  // namespace

HandOver::~HandOver() { state::wipe_secret(launch_token); }

std::chrono::nanoseconds hand_over_timeout(const security::UtcInstant& expires_at, security::UtcInstant now) {
  if (!(now < expires_at)) return std::chrono::nanoseconds(0);
  constexpr std::int64_t kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(kMaxHandOverTimeout).count();
  // Both second counts come from RFC 3339 years 0000 to 9999, so the difference cannot wrap.
  std::int64_t seconds = expires_at.seconds - now.seconds;
  std::int64_t nanos = static_cast<std::int64_t>(expires_at.nanos) - static_cast<std::int64_t>(now.nanos);
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  if (seconds >= kMaxSeconds) return kMaxHandOverTimeout;
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
}

std::expected<std::uint32_t, std::string> wait_for_started_game(LaunchTiming& timing, const GameLookup& lookup) {
  const auto deadline = timing.now() + kDiscoveryDeadline;
  for (;;) {
    auto found = lookup();
    if (!found || !*found) return fail("GAME_PROCESS_DISCOVERY_FAILED");
    if (**found) return ***found;
    if (timing.now() >= deadline) return fail("GAME_PROCESS_NOT_FOUND");
    timing.sleep(kDiscoveryPause);
  }
}

LaunchServices default_launch_services() {
  LaunchServices services;
  services.security_base_url = api::security_api_base_url();
  services.game_server = game::game_server_address();
  services.hand_over_launch_pass = [](HandOver hand_over) {
    std::thread(guardian::hand_over_launch_pass, hand_over.game_pid, std::move(hand_over.launch_token),
                hand_over.timeout)
        .detach();
  };
  services.start_running_session = [](RunningSession running) { start_running_session(std::move(running)); };
  const auto settings = test_settings();
  if (settings->runtime_checks) {
    static std::unique_ptr<RuntimeChecks> scripted = scripted_runtime_checks(*settings->runtime_checks);
    if (scripted) services.runtime = scripted.get();
  }
  if (settings->virtual_time) {
    static VirtualTiming timing(std::chrono::milliseconds(1));
    // The running session's own clock: a virtual second costs 1 ms of real time.
    static VirtualTiming session_timing(std::chrono::milliseconds(1));
    services.timing = &timing;
    services.session_timing = &session_timing;
  }
  return services;
}

namespace {

// Checking (steps before anything is changed): a failure undoes nothing.

// The folder the last package status check verified, which the configured one must be; none
// when the game package feature is not configured.
std::expected<std::optional<fs::path>, std::string> verified_installation(state::AppState& app_state) {
  if (!game_package::package_trusted_keys()) return std::nullopt;
  std::optional<fs::path> configured;
  {
    auto settings = app_state.settings.read();
    if (!settings) return fail(settings.error().code);
    configured = (*settings)->installation;
  }
  std::optional<fs::path> verified;
  {
    auto slot = app_state.verified_installation.lock();
    if (!slot) return fail(slot.error().code);
    verified = **slot;
  }
  if (!configured || !verified || *configured != *verified) return fail("GAME_PACKAGE_NOT_VERIFIED");
  return verified;
}

// A fresh manifest and this launch's own scan; after a scan that did not pass, one more
// refresh, and one more scan when it brought another manifest version.
std::expected<game_security::ScanOutcome, std::string> scan_for_launch(shell::AppHandle& app,
                                                                       state::AppState& app_state) {
  if (game_security::security_manifest_refresh_due()) {
    if (auto refreshed = game_security::refresh_manifest(app_state); !refreshed) {
      logging::warn(kTarget, "security manifest refresh before the scan failed; using the active one",
                    {{"error", refreshed.error()}});
    }
  }
  auto scan = game_security::scan_installation(app, app_state);
  if (!scan || scan->passed) return scan;
  if (auto refreshed = game_security::refresh_manifest(app_state); !refreshed) {
    logging::warn(kTarget, "security manifest refresh after a failed scan failed", {{"error", refreshed.error()}});
    return scan;
  }
  std::optional<std::uint64_t> active;
  if (auto manifest = app_state.manifest.read(); manifest && **manifest) active = (**manifest)->manifest_version;
  if (!active || *active == scan->manifest_version) return scan;
  logging::info(kTarget, "a newer security manifest is available; scanning again",
                {{"scanned_with", scan->manifest_version}});
  return game_security::scan_installation(app, app_state);
}

// The settings the launch goes on with, copied once.
struct LaunchSettings {
  fs::path installation;
  std::string nickname;
  bool close_after_launch = false;
};

std::expected<LaunchSettings, std::string> read_launch_settings(state::AppState& app_state) {
  auto settings = app_state.settings.read();
  if (!settings) return fail(settings.error().code);
  if (!(*settings)->installation) return fail("GAME_INSTALLATION_INVALID");
  return LaunchSettings{*(*settings)->installation, (*settings)->nickname, (*settings)->preferences.close_after_launch};
}

// Copies the signed-in account into `account`, which must be valid now and be the nickname's.
std::expected<void, std::string> copy_signed_in_account(state::AppState& app_state, const std::string& nickname,
                                                        account::AccountSession& account) {
  {
    auto slot = app_state.account_session.lock();
    if (!slot) return fail(slot.error().code);
    if (!**slot) return fail("ACCOUNT_LOGIN_REQUIRED");
    account = ***slot;
  }
  if (account::is_expired(account, clock::server_now())) return fail("ACCOUNT_LOGIN_EXPIRED");
  if (account.username != nickname) return fail("ACCOUNT_IDENTITY_MISMATCH");
  return {};
}

// The active manifest's version, which must be the one the scan's snapshot holds.
std::expected<std::uint64_t, std::string> scanned_manifest_version(state::AppState& app_state,
                                                                   const game_security::ScanOutcome& scan) {
  std::uint64_t manifest_version = 0;
  {
    auto manifest = app_state.manifest.read();
    if (!manifest) return fail(manifest.error().code);
    if (!**manifest) return fail("MANIFEST_UNAVAILABLE");
    manifest_version = (**manifest)->manifest_version;
  }
  if (scan.snapshot.security.manifest_version != manifest_version) return fail("MANIFEST_CHANGED_DURING_LAUNCH");
  return manifest_version;
}

// Closes every running game; one that cannot be listed only warns.
std::expected<void, std::string> close_running_games(shell::AppHandle& app, const LaunchServices& services) {
  auto closed =
      on_blocking_pool(app, [table = services.processes] { return close_gta_processes("before launching", *table); });
  if (!closed) {
    logging::warn(kTarget, "could not list GTA processes", {{"reason", "before launching"}});
    return {};
  }
  if (!*closed) return fail(closed->error());
  return {};
}

// Admission: a failure undoes nothing; a session the server created is abandoned, not revoked.
// An authorization that arrives expired makes the exchange run once more.
std::expected<Admission, std::string> admit(const api::SecurityApiClient& client,
                                            const account::AccountSession& account, const std::string& nickname,
                                            std::uint64_t manifest_version, bool passed,
                                            const std::vector<state::DetectionRecord>& detections) {
  for (int attempt = 1;; ++attempt) {
    auto exchanged = one_exchange(client, account, nickname, manifest_version, passed, detections);
    if (exchanged) return std::move(*exchanged);
    if (exchanged.error().kind == SecuritySessionError::Kind::InvalidAuthorization && attempt <= 1) {
      logging::warn(kTarget, "launch authorization arrived expired; requesting a new security session");
      continue;
    }
    logging::warn(kTarget, "security session authorization failed",
                  {{"error", api::security_session_error_log(exchanged.error())}});
    return fail(api::security_session_error_text(exchanged.error()));
  }
}

state::GameSession session_record(const CreatedSession& session, const LaunchToken& token) {
  state::GameSession record;
  record.bearer = session.bearer;
  record.nonce = session.nonce;
  record.launch_token = token.token;
  record.launch_token_expires_at = token.expires_at;
  record.session_id = session.session_id;
  return record;
}

// Preparing: a failure drops the game session under construction; nothing is revoked.
std::expected<security::SecurityPolicy, std::string> copy_policy(state::AppState& app_state) {
  auto current = app_state.security_policy.read();
  if (!current) return fail(current.error().code);
  if (!**current) return fail("MANIFEST_UNAVAILABLE");
  return ***current;
}

// From the registry's preparation on, a failure of the launch revokes the admission on the
// security server, after ending what the launch started; a launch that goes live keeps it.
class RevokeUnlessLive {
 public:
  RevokeUnlessLive(const api::SecurityApiClient& client, const CreatedSession& session)
      : client_(client), session_(session) {}
  RevokeUnlessLive(const RevokeUnlessLive&) = delete;
  RevokeUnlessLive& operator=(const RevokeUnlessLive&) = delete;
  ~RevokeUnlessLive() {
    if (live_) return;
    try {
      revoke_game_admission(client_, session_.bearer, session_.session_id);
    } catch (...) {
      // Its own failures only log; the launch answers its code all the same.
    }
  }
  void live() { live_ = true; }

 private:
  const api::SecurityApiClient& client_;
  const CreatedSession& session_;
  bool live_ = false;
};

// The registry's preparation for the game: the game path must be registered; performance mode
// and the GPU preference only log their failures.
std::expected<void, std::string> prepare_registry(platform::Registry& registry, state::AppState& app_state,
                                                  const fs::path& installation) {
  if (auto registered = register_samp_game_path(registry, installation); !registered) {
    return fail(launch_error_code(registered.error()));
  }
  bool performance_mode = false;
  std::uint32_t performance_options = 0;
  if (auto settings = app_state.settings.read()) {
    performance_mode = (*settings)->preferences.performance_mode;
    performance_options = (*settings)->preferences.performance_options;
  }
  if (auto applied = apply_performance_mode(registry, performance_mode, performance_options); !applied) {
    logging::warn(kTarget, "performance mode registry update failed",
                  {{"error", std::string(launch_error_code(applied.error()))}});
  }
  if (auto gpu = apply_gpu_preference(registry, installation); !gpu) {
    logging::warn(kTarget, "GPU preference cleanup failed", {{"error", std::string(launch_error_code(gpu.error()))}});
  } else if (*gpu) {
    logging::info(kTarget, "forced high-performance GPU preference removed");
  }
  return {};
}

// From samp.exe's start on, a failure of the launch ends what it started: samp.exe (told to
// end and awaited) until the game is found, then the game and samp.exe. The processes go with
// the game session once it is installed.
class EndUnlessLive {
 public:
  EndUnlessLive(platform::StartedProcess client, platform::ProcessTable& table)
      : client_(std::make_unique<StartedClient>(std::move(client))), table_(table) {}
  EndUnlessLive(const EndUnlessLive&) = delete;
  EndUnlessLive& operator=(const EndUnlessLive&) = delete;
  ~EndUnlessLive() {
    if (!client_) return;
    try {
      if (game_pid_) {
        terminate_started_game(*game_pid_, game_, client_->child(), table_);
      } else {
        terminate_client(client_->child(), table_);
      }
    } catch (...) {
      // Nothing more to try.
    }
  }

  std::uint32_t client_pid() const { return client_->process_id(); }
  // The game is held from here on: a game that ends leaves its id to whatever comes next, which
  // must not be ended in its place.
  void found(std::uint32_t game_pid) {
    game_pid_ = game_pid;
    game_ = table_.open(game_pid, platform::ProcessAccess::Synchronize | platform::ProcessAccess::Terminate);
  }
  // samp.exe for the game session.
  std::unique_ptr<StartedClient> hand_over() { return std::move(client_); }
  // samp.exe back from a game session that could not be installed.
  void take_back(std::unique_ptr<state::OwnedProcess> process) {
    client_.reset(static_cast<StartedClient*>(process.release()));
  }

 private:
  std::unique_ptr<StartedClient> client_;
  platform::ProcessTable& table_;
  std::optional<std::uint32_t> game_pid_;
  std::expected<std::unique_ptr<platform::ProcessHandle>, platform::RuntimeError> game_{
      std::unexpected(platform::RuntimeError::process_exited())};
};

// Found: the started gta_sa.exe must be the verified installation's own.
std::expected<void, std::string> check_game_executable(shell::AppHandle& app, const LaunchServices& services,
                                                       std::uint32_t game_pid, const fs::path& installation) {
  const fs::path expected = expected_game_executable(installation);
  auto same = on_blocking_pool(app, [game_pid, expected, table = services.processes] {
    return check_started_executable(game_pid, expected, *table);
  });
  if (same && *same) return {};
  logging::warn(kTarget, "the started gta_sa.exe is not the verified installation's executable", {{"pid", game_pid}});
  return fail("GAME_PATH_MISMATCH");
}

// The runtime checks' start: the monitor, and the report sequence the running session goes on
// with.
struct RuntimeStart {
  std::unique_ptr<RuntimeMonitor> monitor;
  std::uint64_t next_sequence = 2;
};

// Starts the runtime monitor of the game and runs the initial inspection; when it examined
// anything, its outcome goes to the security server in the second report.
std::expected<RuntimeStart, std::string> start_runtime_checks(shell::AppHandle& app, const LaunchServices& services,
                                                              const api::SecurityApiClient& client,
                                                              const CreatedSession& session,
                                                              const security::SecurityPolicy& policy,
                                                              const fs::path& installation, std::uint32_t game_pid) {
  RuntimeMonitorConfig monitor_config{installation,
                                      game_pid,
                                      kMonitorInterval,
                                      policy.block_unknown_asi,
                                      policy.block_unknown_cleo,
                                      policy.block_unknown_dll,
                                      policy.process_scanning,
                                      policy.runtime_module_scanning,
                                      policy.memory_integrity,
                                      policy.filesystem_monitoring};
  auto monitor = services.runtime->start_monitor(monitor_config);
  if (!monitor) return fail(monitor_start_failure_code(monitor.error()));
  auto inspection = on_blocking_pool(app, [runtime = services.runtime, policy, installation, game_pid] {
    return runtime->inspect(policy, installation, game_pid, policy.runtime_module_scanning, policy.memory_integrity);
  });
  if (!inspection) {
    InitialInspection unfinished;
    if (policy.runtime_module_scanning) unfinished.evidence.insert(api::EvidenceKind::Modules);
    if (policy.memory_integrity) unfinished.evidence.insert(api::EvidenceKind::Memory);
    unfinished.passed = false;
    inspection = std::move(unfinished);
  }
  if (inspection->evidence.empty()) {
    if (!inspection->passed) return fail("RUNTIME_INITIAL_VALIDATION_FAILED");
    return RuntimeStart{std::move(*monitor), 2};
  }
  std::vector<state::DetectionRecord> findings;
  if (!inspection->passed) {
    state::DetectionRecord finding;
    finding.detection_id = api::new_random_uuid();
    finding.category = state::DetectionCategory::RequiredEvidenceUnavailable;
    finding.severity = state::DetectionSeverity::Critical;
    finding.source = state::DetectionSource::RuntimeMonitor;
    finding.safe_summary = "Initial runtime integrity inspection failed.";
    findings.push_back(std::move(finding));
  }
  auto reported = api::send_session_report(client, session.bearer, session.session_id, session.nonce, 2,
                                           inspection->evidence, inspection->passed, std::move(findings));
  if (!reported) return fail("RUNTIME_INITIAL_REPORT_FAILED");
  if (!inspection->passed) return fail("RUNTIME_INITIAL_VALIDATION_FAILED");
  return RuntimeStart{std::move(*monitor), 3};
}

// Going live: the security session client and the monitor's loop start.
void start_running(shell::AppHandle& app, const LaunchServices& services, const api::SecurityApiClient& client,
                   const CreatedSession& session, const fs::path& installation, security::SecurityPolicy policy,
                   std::uint32_t game_pid, state::SessionStopFlag stop, RuntimeStart runtime) {
  RunningSession running(client);
  running.app = &app;
  running.installation = installation;
  running.policy = std::move(policy);
  running.session_id = session.session_id;
  running.bearer = session.bearer;
  running.nonce = session.nonce;
  running.game_pid = game_pid;
  running.stop = std::move(stop);
  running.monitor = std::move(runtime.monitor);
  running.next_sequence = runtime.next_sequence;
  running.timing = services.session_timing;
  running.runtime = services.runtime;
  running.processes = services.processes;
  if (services.start_running_session) services.start_running_session(std::move(running));
}

}  // namespace

std::expected<std::uint32_t, std::string> run_secure_launch(shell::AppHandle& app, state::AppState& app_state,
                                                            const LaunchServices& services) {
  logging::info(kTarget, "secure game launch requested");

  // One launch at a time, and no package or mod writer between the scan and the start.
  auto folder_hold = app_state.package_operation_running.try_take();
  if (!folder_hold) return fail("GAME_PACKAGE_BUSY");

  // Checking.
  auto verified_folder = verified_installation(app_state);
  if (!verified_folder) return fail(verified_folder.error());
  auto scan = scan_for_launch(app, app_state);
  if (!scan) return fail(scan.error());
  auto settings = read_launch_settings(app_state);
  if (!settings) return fail(settings.error());
  const fs::path& installation = settings->installation;
  const std::string& nickname = settings->nickname;
  // The folder launched must be the one verified and the one just scanned.
  if ((*verified_folder && installation != **verified_folder) || installation != scan->folder) {
    return fail("GAME_PACKAGE_NOT_VERIFIED");
  }
  account::AccountSession account;
  WipeOnExit wipe_identity{&account.identity_token};
  if (auto signed_in = copy_signed_in_account(app_state, nickname, account); !signed_in) {
    return fail(signed_in.error());
  }
  auto manifest_version = scanned_manifest_version(app_state, *scan);
  if (!manifest_version) return fail(manifest_version.error());
  if (auto closed = close_running_games(app, services); !closed) return fail(closed.error());

  // Admission on the security server.
  auto client =
      api::security_api_error_code(api::new_security_api_client(services.security_base_url, kLauncherVersion));
  if (!client) return fail(client.error());
  const bool passed = scan->snapshot.security.state == "verified";
  const std::vector<state::DetectionRecord> detections = std::move(scan->detections);
  auto admission = admit(*client, account, nickname, *manifest_version, passed, detections);
  if (!admission) return fail(admission.error());
  WipeOnExit wipe_admission{&admission->session.bearer, &admission->session.nonce, &admission->token.token};
  const CreatedSession& session = admission->session;
  const LaunchToken& token = admission->token;
  state::GameSession record = session_record(session, token);

  // Preparing.
  auto command = build_game_command(installation, services.game_server.host, services.game_server.port, nickname, token,
                                    security::to_instant(clock::server_now()));
  if (!command) return fail(launch_error_code(command.error()));
  auto policy = copy_policy(app_state);
  if (!policy) return fail(policy.error());

  // Prepared and started: every failure from here on revokes.
  RevokeUnlessLive revoke(*client, session);
  if (auto prepared = prepare_registry(*services.registry, app_state, installation); !prepared) {
    return fail(prepared.error());
  }
  auto started = start_game_process(*command);
  if (!started) return fail(launch_error_code(started.error()));
  EndUnlessLive processes(std::move(*started), *services.processes);

  // Finding the game.
  auto discovered =
      wait_for_started_game(*services.timing, [&app, samp_pid = processes.client_pid(), table = services.processes] {
        return on_blocking_pool(app, [samp_pid, table] { return find_started_game(samp_pid, *table); });
      });
  if (!discovered) return fail(discovered.error());
  const std::uint32_t game_pid = *discovered;
  processes.found(game_pid);
  if (auto same = check_game_executable(app, services, game_pid, installation); !same) return fail(same.error());
  auto runtime = start_runtime_checks(app, services, *client, session, *policy, installation, game_pid);
  if (!runtime) return fail(runtime.error());

  // Handing over and going live.
  if (services.hand_over_launch_pass) {
    services.hand_over_launch_pass(HandOver(
        game_pid, token.token, hand_over_timeout(token.expires_at, security::to_instant(clock::server_now()))));
  }
  record.process = processes.hand_over();
  record.pid = game_pid;
  record.pid_known = true;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto installed = install_game_session(app_state, stop, std::move(record));
  if (!installed) {
    // The record comes back with the failure, samp.exe in it: ended with the game as above.
    processes.take_back(std::move(installed.error().session.process));
    return fail(installed.error().code);
  }
  revoke.live();
  if (*installed && **installed) (**installed)->store(true);
  folder_hold.reset();
  start_running(app, services, *client, session, installation, std::move(*policy), game_pid, stop, std::move(*runtime));

  if (settings->close_after_launch) {
    if (auto window = app.get_window("main")) (void)window->hide();
  }
  // While the player has the presence switched off this changes nothing.
  discord::update_presence(app_state.presence, discord::playing_presence_now());

  logging::info(kTarget, "game launched with active security session", {{"pid", game_pid}});
  return game_pid;
}

std::expected<shell::Json, std::string> launch_game(shell::AppHandle& app, state::AppState& app_state,
                                                    const LaunchServices& services) {
  auto launched = run_secure_launch(app, app_state, services);
  if (!launched) {
    logging::warn(kTarget, "game launch refused", {{"error", launched.error()}});
    return std::unexpected(launched.error());
  }
  return shell::Json(*launched);
}

std::expected<shell::Json, std::string> launch_game(shell::AppHandle& app, state::AppState& app_state) {
  static const LaunchServices services = default_launch_services();
  return launch_game(app, app_state, services);
}

}  // namespace quenmar::launcher::launch
