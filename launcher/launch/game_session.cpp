#include "quenmar/launcher/launch/game_session.hpp"

#include "quenmar/launcher/logging/logging.hpp"

namespace quenmar::launcher::launch {

namespace {
constexpr std::string_view kTarget = "quenmar_launcher::commands";
}

std::expected<std::optional<state::SessionStopFlag>, InstallFailure> install_game_session(state::AppState& app_state,
                                                                                          state::SessionStopFlag stop,
                                                                                          state::GameSession session) {
  auto monitor = app_state.runtime_monitor.lock();
  if (!monitor) return std::unexpected(InstallFailure{monitor.error().code, std::move(session)});
  auto slot = app_state.game_session.lock();
  if (!slot) return std::unexpected(InstallFailure{slot.error().code, std::move(session)});
  std::optional<state::SessionStopFlag> previous = std::exchange(**monitor, std::move(stop));
  // The replaced record goes out of scope after both locks are released.
  std::optional<state::GameSession> replaced = std::exchange(**slot, std::move(session));
  slot->unlock();
  monitor->unlock();
  return previous;
}

void terminate_client(platform::StartedProcess& client, platform::ProcessTable& table) {
  if (client.process_id() == 0) return;
  // The child is ours and not reaped yet, so its id cannot name another process meanwhile.
  if (!client.wait_for_exit(std::chrono::milliseconds(0))) {
    if (auto handle = table.open(client.process_id(), platform::ProcessAccess::Terminate)) {
      (void)(*handle)->terminate();
    }
  }
  (void)client.wait_for_exit(kClientExitWait);
}

void terminate_started_game(std::uint32_t game_pid,
                            const std::expected<std::unique_ptr<platform::ProcessHandle>, platform::RuntimeError>& game,
                            platform::StartedProcess& client, platform::ProcessTable& table) {
  auto ended = game ? platform::terminate_process(**game)
                    : std::expected<void, platform::RuntimeError>(std::unexpected(game.error()));
  if (!ended) {
    logging::warn(kTarget, "failed to terminate game after launch validation error",
                  {{"pid", game_pid}, {"error", std::string(ended.error().code())}});
  }
  terminate_client(client, table);
}

}  // namespace quenmar::launcher::launch
