// The Play button: from a verified, freshly scanned game folder and a signed-in player to a
// running gta_sa.exe that holds a live security session, or one error code with nothing left
// running that the launch started.
//
// One launch at a time: the launch holds the game-folder busy flag from its first step until
// the game session is installed or the launch fails, so neither a second launch nor a package
// or mod writer can change the folder between the scan and the start ("GAME_PACKAGE_BUSY").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "quenmar/launcher/api/client.hpp"
#include "quenmar/launcher/game/server_address.hpp"
#include "quenmar/launcher/platform/processes.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/launcher/launch/runtime_checks.hpp"
#include "quenmar/launcher/launch/running_session.hpp"
#include "quenmar/launcher/launch/timing.hpp"
#include "quenmar/launcher/platform/registry.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::launch {

inline constexpr std::chrono::seconds kDiscoveryDeadline{20};
inline constexpr std::chrono::milliseconds kDiscoveryPause{100};
inline constexpr std::chrono::seconds kMonitorInterval{30};
// The guardian is never given longer than this for the pass, whatever expiry the server sent.
inline constexpr std::chrono::hours kMaxHandOverTimeout{24};

// What the guardian hand-over gets: the game's process, the pass, and how long it stays valid.
// Moved, never copied; the pass is wiped when it is released.
struct HandOver {
  std::uint32_t game_pid = 0;
  std::string launch_token;
  std::chrono::nanoseconds timeout{0};

  HandOver() = default;
  HandOver(std::uint32_t pid, std::string token, std::chrono::nanoseconds valid_for)
      : game_pid(pid), launch_token(std::move(token)), timeout(valid_for) {}
  ~HandOver();
  HandOver(HandOver&&) noexcept = default;
  HandOver& operator=(HandOver&&) noexcept = default;
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;
};

// What the road stands on. Defaults are the product's.
struct LaunchServices {
  LaunchTiming* timing = &system_timing();
  // The running session's clock, its own so that its timers do not speed up the launch's.
  LaunchTiming* session_timing = &system_timing();
  RuntimeChecks* runtime = &plain_runtime_checks();
  platform::ProcessTable* processes = &platform::system_process_table();
  platform::Registry* registry = &platform::user_registry();
  std::string security_base_url;
  game::GameServerAddress game_server;
  // Started and not awaited. Empty: nothing takes the pass.
  std::function<void(HandOver)> hand_over_launch_pass;
  // Started and not awaited: the monitor's loop and the security session client (the product's
  // is start_running_session). Empty: the monitor is dropped and the session stays installed
  // until the next launch replaces it.
  std::function<void(RunningSession)> start_running_session;
};

// The pass's remaining validity for the guardian: none when already expired, at most
// kMaxHandOverTimeout however far away the server put the expiry.
std::chrono::nanoseconds hand_over_timeout(const security::UtcInstant& expires_at, security::UtcInstant now);

// One look for the started game: its process id, none yet, a failed lookup, or nothing when
// the lookup's job did not complete.
using GameLookup = std::function<std::optional<std::expected<std::optional<std::uint32_t>, platform::RuntimeError>>()>;

// Looks at once, then every 100 ms until 20 s after the call: the game's process id,
// "GAME_PROCESS_DISCOVERY_FAILED" when a lookup fails, "GAME_PROCESS_NOT_FOUND" when a lookup
// after the deadline still finds nothing.
std::expected<std::uint32_t, std::string> wait_for_started_game(LaunchTiming& timing, const GameLookup& lookup);

// The product's services. A test build's settings (platform/test_settings.hpp) may add a script for
// scripted_runtime_checks and virtual time (the launch's waits run on a virtual clock that
// pauses 1 ms of real time per sleep).
LaunchServices default_launch_services();

// The road. Answers the started gta_sa.exe's process id or the failure's code.
std::expected<std::uint32_t, std::string> run_secure_launch(shell::AppHandle& app, state::AppState& state,
                                                            const LaunchServices& services);

// The page's command: the road with the product's services; a failure also logs WARN
// "game launch refused" with its code.
std::expected<shell::Json, std::string> launch_game(shell::AppHandle& app, state::AppState& state);
std::expected<shell::Json, std::string> launch_game(shell::AppHandle& app, state::AppState& state,
                                                    const LaunchServices& services);

}  // namespace quenmar::launcher::launch
