#include "quenmar/launcher/launch/close_game.hpp"

#include "quenmar/launcher/launch/game_processes.hpp"
#include "quenmar/launcher/launch/secure_launch.hpp"
#include "quenmar/launcher/logging/logging.hpp"

namespace quenmar::launcher::launch {

namespace {
constexpr std::string_view kTarget = "quenmar_launcher::commands";

// A poisoned lock counts as an empty slot.
bool session_active(state::AppState& app_state) {
  auto slot = app_state.game_session.lock();
  return slot && (*slot)->has_value();
}
}  // namespace

std::expected<shell::Json, std::string> close_game(state::AppState& app_state, LaunchTiming& timing,
                                                   platform::ProcessTable& table) {
  logging::info(kTarget, "closing the game at the player's request");
  if (auto closed = close_gta_processes("at the player's request", table); !closed) {
    return std::unexpected(closed.error());
  }
  const auto deadline = timing.now() + kCloseGameDeadline;
  while (session_active(app_state)) {
    if (timing.now() >= deadline) {
      logging::warn(kTarget, "the game security session did not end after closing the game");
      return std::unexpected(std::string("GAME_STILL_RUNNING"));
    }
    timing.sleep(kCloseGamePoll);
  }
  return shell::Json(nullptr);
}

std::expected<shell::Json, std::string> close_game(state::AppState& app_state) {
  static const LaunchServices services = default_launch_services();
  return close_game(app_state, *services.timing, *services.processes);
}

}  // namespace quenmar::launcher::launch
