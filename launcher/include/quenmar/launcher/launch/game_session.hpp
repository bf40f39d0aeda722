// Installing a launched game's session record into AppState, and stopping the processes of a
// launch that failed after the game was found.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "quenmar/launcher/platform/processes.hpp"
#include "quenmar/launcher/platform/programs.hpp"
#include "quenmar/launcher/state/app_state.hpp"

namespace quenmar::launcher::launch {

// The started samp.exe as the session record owns it.
class StartedClient final : public state::OwnedProcess {
 public:
  explicit StartedClient(platform::StartedProcess child) : child_(std::move(child)) {}
  std::uint32_t process_id() const override { return child_.process_id(); }
  platform::StartedProcess& child() { return child_; }

 private:
  platform::StartedProcess child_;
};

struct InstallFailure {
  std::string code;            // "RUNTIME_MONITOR_LOCK_FAILED" or "SECURITY_SESSION_LOCK_FAILED"
  state::GameSession session;  // handed back untouched
};

// Puts the stop flag and the record into their slots (runtime_monitor first, then
// game_session), replacing what they held; answers the previous stop flag. The replaced record
// is dropped: its processes keep running.
std::expected<std::optional<state::SessionStopFlag>, InstallFailure> install_game_session(state::AppState& state,
                                                                                          state::SessionStopFlag stop,
                                                                                          state::GameSession session);

// How long the started samp.exe is waited for after it was told to end.
inline constexpr std::chrono::milliseconds kClientExitWait{5000};

// Ends the found game through the handle opened when it was found (a failure, or no handle,
// logs WARN "failed to terminate game after launch validation error") and then the started
// samp.exe, and waits for samp.exe at most kClientExitWait.
void terminate_started_game(std::uint32_t game_pid,
                            const std::expected<std::unique_ptr<platform::ProcessHandle>, platform::RuntimeError>& game,
                            platform::StartedProcess& client,
                            platform::ProcessTable& table = platform::system_process_table());

// Ends the started samp.exe and waits for it at most kClientExitWait. An already ended client
// counts as done.
void terminate_client(platform::StartedProcess& client,
                      platform::ProcessTable& table = platform::system_process_table());

}  // namespace quenmar::launcher::launch
