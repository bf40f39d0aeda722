// The page's game package commands, as typed functions; the command table decodes their
// arguments and writes their answers.
#pragma once

#include <expected>
#include <string>

#include "quenmar/launcher/game_package/error.hpp"
#include "quenmar/launcher/game_package/results.hpp"
#include "quenmar/launcher/state/command_result.hpp"

namespace quenmar::shell {
class AppHandle;
}
namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::game_package {

// The bytes the calling user may still write on the volume of `path` (or of its nearest
// existing ancestor), null when unknown; "GAME_PACKAGE_TARGET_INVALID" for a path holding a
// NUL. The volume query runs on the blocking pool: call it from a task.
commands::CommandResult game_free_space(shell::AppHandle& app, const std::string& path);

// Removes the installed mods the catalogue has retired when it can do so safely (else skips
// silently), then runs the status check with `full`. Call it from a task.
std::expected<GamePackageSnapshot, GamePackageError> get_game_package(shell::AppHandle& app, state::AppState& state,
                                                                      bool full);

}  // namespace quenmar::launcher::game_package
