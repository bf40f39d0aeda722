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

// The bytes the calling user may still write on the volume of `path` (trimmed; or of its
// nearest existing ancestor), null when unknown or when the path is empty or relative; never
// an error. The volume query runs on the blocking pool: call it from a task.
commands::CommandResult game_free_space(shell::AppHandle& app, const std::string& path);

// Removes the installed mods the catalogue has retired when it can do so safely (else skips
// silently), then runs the status check with `full`. Call it from a task.
std::expected<GamePackageSnapshot, GamePackageError> get_game_package(shell::AppHandle& app, state::AppState& state,
                                                                      bool full);

// Installs the official package into the folder chosen from `target` (the install-target
// rules decide which) and makes it the configured game folder; answers the GamePackageResult.
// Refused with "GAME_PACKAGE_BUSY" while another game folder operation runs. Call it from a task.
commands::CommandResult install_game_package(shell::AppHandle& app, state::AppState& state, const std::string& target);

// Repairs the configured game folder; one the launcher did not install only with `adopt`
// (else "GAME_PACKAGE_CONFIRMATION_REQUIRED"). Refused with "GAME_PACKAGE_BUSY" like install.
commands::CommandResult repair_game_package(shell::AppHandle& app, state::AppState& state, bool adopt);

}  // namespace quenmar::launcher::game_package
