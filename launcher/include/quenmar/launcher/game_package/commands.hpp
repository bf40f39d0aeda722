// The page's game package commands, as typed functions; the command table decodes their
// arguments and writes their answers.
#pragma once

#include <expected>

#include "launcher/game_package/error.hpp"
#include "launcher/game_package/results.hpp"

namespace quenmar::shell {
class AppHandle;
}
namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::game_package {

// Removes the installed mods the catalogue has retired when it can do so safely (else skips
// silently), then runs the status check with `full`.
std::expected<GamePackageSnapshot, GamePackageError> get_game_package(shell::AppHandle& app, state::AppState& state,
                                                                      bool full);

}  // namespace quenmar::launcher::game_package
