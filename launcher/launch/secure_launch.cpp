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
#ifdef QUENMAR_TEST_ENDPOINTS
  if (const char* script = std::getenv("QUENMAR_TEST_RUNTIME_CHECKS"); script && *script) {
    static std::unique_ptr<RuntimeChecks> scripted = scripted_runtime_checks(script);
    if (scripted) services.runtime = scripted.get();
  }
  if (const char* virtual_time = std::getenv("QUENMAR_TEST_VIRTUAL_TIME");
      virtual_time && std::string(virtual_time) == "1") {
    static VirtualTiming timing(std::chrono::milliseconds(1));
    // The running session's own clock: a virtual second costs 1 ms of real time.
    static VirtualTiming session_timing(std::chrono::milliseconds(1));
    services.timing = &timing;
    services.session_timing = &session_timing;
  }
#endif
  return services;
}

std::expected<std::uint32_t, std::string> run_secure_launch(shell::AppHandle& app, state::AppState& app_state,
                                                            const LaunchServices& services) {
  logging::info(kTarget, "secure game launch requested");

  // One launch at a time, and no package or mod writer between the scan and the start.
  auto folder_hold = app_state.package_operation_running.try_take();
  if (!folder_hold) return fail("GAME_PACKAGE_BUSY");

  // The configured folder must be the one the last package status check verified.
  std::optional<fs::path> verified_folder;
  if (game_package::package_trusted_keys()) {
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
    verified_folder = std::move(verified);
  }

  // A fresh manifest and this launch's own scan.
  if (game_security::security_manifest_refresh_due()) {
    if (auto refreshed = game_security::refresh_manifest(app_state); !refreshed) {
      logging::warn(kTarget, "security manifest refresh before the scan failed; using the active one",
                    {{"error", refreshed.error()}});
    }
  }
  auto scan = game_security::scan_installation(app, app_state);
  if (!scan) return fail(scan.error());
  if (!scan->passed) {
    if (auto refreshed = game_security::refresh_manifest(app_state); !refreshed) {
      logging::warn(kTarget, "security manifest refresh after a failed scan failed", {{"error", refreshed.error()}});
    } else {
      std::optional<std::uint64_t> active;
      if (auto manifest = app_state.manifest.read(); manifest && **manifest) active = (**manifest)->manifest_version;
      if (active && *active != scan->manifest_version) {
        logging::info(kTarget, "a newer security manifest is available; scanning again",
                      {{"scanned_with", scan->manifest_version}});
        scan = game_security::scan_installation(app, app_state);
        if (!scan) return fail(scan.error());
      }
    }
  }

  fs::path installation;
  std::string nickname;
  bool close_after_launch = false;
  {
    auto settings = app_state.settings.read();
    if (!settings) return fail(settings.error().code);
    if (!(*settings)->installation) return fail("GAME_INSTALLATION_INVALID");
    installation = *(*settings)->installation;
    nickname = (*settings)->nickname;
    close_after_launch = (*settings)->preferences.close_after_launch;
  }
  // The folder launched must be the one verified and the one just scanned.
  if ((verified_folder && installation != *verified_folder) || installation != scan->folder) {
    return fail("GAME_PACKAGE_NOT_VERIFIED");
  }

  account::AccountSession account;
  {
    auto slot = app_state.account_session.lock();
    if (!slot) return fail(slot.error().code);
    if (!**slot) return fail("ACCOUNT_LOGIN_REQUIRED");
    account = ***slot;
  }
  WipeOnExit wipe_identity{&account.identity_token};
  if (account::is_expired(account, clock::server_now())) return fail("ACCOUNT_LOGIN_EXPIRED");
  if (account.username != nickname) return fail("ACCOUNT_IDENTITY_MISMATCH");

  std::uint64_t manifest_version = 0;
  {
    auto manifest = app_state.manifest.read();
    if (!manifest) return fail(manifest.error().code);
    if (!**manifest) return fail("MANIFEST_UNAVAILABLE");
    manifest_version = (**manifest)->manifest_version;
  }
  if (scan->snapshot.security.manifest_version != manifest_version) return fail("MANIFEST_CHANGED_DURING_LAUNCH");

  // Close every running game.
  auto closed =
      on_blocking_pool(app, [table = services.processes] { return close_gta_processes("before launching", *table); });
  if (!closed) {
    logging::warn(kTarget, "could not list GTA processes", {{"reason", "before launching"}});
  } else if (!*closed) {
    return fail(closed->error());
  }

  // Admission on the security server.
  auto client =
      api::security_api_error_code(api::new_security_api_client(services.security_base_url, kLauncherVersion));
  if (!client) return fail(client.error());
  const bool passed = scan->snapshot.security.state == "verified";
  const std::vector<state::DetectionRecord> detections = std::move(scan->detections);

  std::optional<Admission> admission;
  for (int attempt = 1;; ++attempt) {
    auto exchanged = one_exchange(*client, account, nickname, manifest_version, passed, detections);
    if (exchanged) {
      admission = std::move(*exchanged);
      break;
    }
    if (exchanged.error().kind == SecuritySessionError::Kind::InvalidAuthorization && attempt <= 1) {
      logging::warn(kTarget, "launch authorization arrived expired; requesting a new security session");
      continue;
    }
    logging::warn(kTarget, "security session authorization failed",
                  {{"error", api::security_session_error_log(exchanged.error())}});
    return fail(api::security_session_error_text(exchanged.error()));
  }
  WipeOnExit wipe_admission{&admission->session.bearer, &admission->session.nonce, &admission->token.token};
  const CreatedSession& session = admission->session;
  const LaunchToken& token = admission->token;
  auto revoke = [&] { revoke_game_admission(*client, session.bearer, session.session_id); };

  state::GameSession record;
  record.bearer = session.bearer;
  record.nonce = session.nonce;
  record.launch_token = token.token;
  record.launch_token_expires_at = token.expires_at;
  record.session_id = session.session_id;

  // Preparing and starting the game.
  auto command = build_game_command(installation, services.game_server.host, services.game_server.port, nickname, token,
                                    security::to_instant(clock::server_now()));
  if (!command) return fail(launch_error_code(command.error()));
  security::SecurityPolicy policy;
  {
    auto current = app_state.security_policy.read();
    if (!current) return fail(current.error().code);
    if (!**current) return fail("MANIFEST_UNAVAILABLE");
    policy = ***current;
  }

  if (auto registered = register_samp_game_path(*services.registry, installation); !registered) {
    revoke();
    return fail(launch_error_code(registered.error()));
  }
  bool performance_mode = false;
  std::uint32_t performance_options = 0;
  if (auto settings = app_state.settings.read()) {
    performance_mode = (*settings)->preferences.performance_mode;
    performance_options = (*settings)->preferences.performance_options;
  }
  if (auto applied = apply_performance_mode(*services.registry, performance_mode, performance_options); !applied) {
    logging::warn(kTarget, "performance mode registry update failed",
                  {{"error", std::string(launch_error_code(applied.error()))}});
  }
  if (auto gpu = apply_gpu_preference(*services.registry, installation); !gpu) {
    logging::warn(kTarget, "GPU preference cleanup failed", {{"error", std::string(launch_error_code(gpu.error()))}});
  } else if (*gpu) {
    logging::info(kTarget, "forced high-performance GPU preference removed");
  }

  auto started = start_game_process(*command);
  if (!started) {
    revoke();
    return fail(launch_error_code(started.error()));
  }
  platform::StartedProcess client_process = std::move(*started);
  const std::uint32_t samp_pid = client_process.process_id();

  // Finding the game.
  auto discovered = wait_for_started_game(*services.timing, [&app, samp_pid, table = services.processes] {
    return on_blocking_pool(app, [samp_pid, table] { return find_started_game(samp_pid, *table); });
  });
  if (!discovered) {
    terminate_client(client_process, *services.processes);
    revoke();
    return fail(discovered.error());
  }
  const std::uint32_t game_pid = *discovered;

  auto fail_found = [&](std::string_view code) {
    terminate_started_game(game_pid, client_process, *services.processes);
    revoke();
    return fail(code);
  };
  const fs::path expected = expected_game_executable(installation);
  auto same = on_blocking_pool(app, [game_pid, expected, table = services.processes] {
    return check_started_executable(game_pid, expected, *table);
  });
  if (!same || !*same) {
    logging::warn(kTarget, "the started gta_sa.exe is not the verified installation's executable", {{"pid", game_pid}});
    return fail_found("GAME_PATH_MISMATCH");
  }

  // The runtime checks.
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
  if (!monitor) return fail_found(monitor_start_failure_code(monitor.error()));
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
  std::uint64_t next_sequence = 2;
  if (inspection->evidence.empty()) {
    if (!inspection->passed) return fail_found("RUNTIME_INITIAL_VALIDATION_FAILED");
  } else {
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
    auto reported = api::send_session_report(*client, session.bearer, session.session_id, session.nonce, 2,
                                             inspection->evidence, inspection->passed, std::move(findings));
    if (!reported) return fail_found("RUNTIME_INITIAL_REPORT_FAILED");
    if (!inspection->passed) return fail_found("RUNTIME_INITIAL_VALIDATION_FAILED");
    next_sequence = 3;
  }

  // Handing over and going live.
  if (services.hand_over_launch_pass) {
    services.hand_over_launch_pass(HandOver(
        game_pid, token.token, hand_over_timeout(token.expires_at, security::to_instant(clock::server_now()))));
  }
  record.process = std::make_unique<StartedClient>(std::move(client_process));
  record.pid = game_pid;
  record.pid_known = true;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto installed = install_game_session(app_state, stop, std::move(record));
  if (!installed) {
    auto& owner = static_cast<StartedClient&>(*installed.error().session.process);
    terminate_started_game(game_pid, owner.child(), *services.processes);
    revoke();
    return fail(installed.error().code);
  }
  if (*installed && **installed) (**installed)->store(true);
  folder_hold.reset();

  RunningSession running(*client);
  running.app = &app;
  running.installation = installation;
  running.policy = std::move(policy);
  running.session_id = session.session_id;
  running.bearer = session.bearer;
  running.nonce = session.nonce;
  running.game_pid = game_pid;
  running.stop = stop;
  running.monitor = std::move(*monitor);
  running.next_sequence = next_sequence;
  running.timing = services.session_timing;
  running.runtime = services.runtime;
  running.processes = services.processes;
  if (services.start_running_session) services.start_running_session(std::move(running));

  if (close_after_launch) {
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
