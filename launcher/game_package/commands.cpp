#include "quenmar/launcher/game_package/commands.hpp"

#include "quenmar/launcher/game_package/service.hpp"

namespace quenmar::launcher::game_package {

namespace {

// The removal of retired mods before the check. It runs only with a valid built-in mod
// catalogue; this build has none yet (the mods subsystem brings it), so there is never
// anything to remove and the check runs at once.
void remove_retired_mods(shell::AppHandle&, state::AppState&) {}

}  // namespace

std::expected<GamePackageSnapshot, GamePackageError> get_game_package(shell::AppHandle& app, state::AppState& state,
                                                                      bool full) {
  remove_retired_mods(app, state);
  return check_game_package(app, state, full);
}

}  // namespace quenmar::launcher::game_package
