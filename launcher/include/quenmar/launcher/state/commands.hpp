// The page's commands that only read or change the launcher's own state: the snapshot, the
// nickname, the game folder, the log folder and the preferences.
#pragma once

#include <string>

#include "quenmar/launcher/state/command_result.hpp"
#include "quenmar/launcher/state/settings.hpp"

namespace quenmar::launcher::state {

class AppState;

// A copy of the launcher snapshot as JSON (also the answer of every command that changes it).
commands::CommandResult get_launcher_snapshot(AppState& state);
commands::CommandResult set_nickname(AppState& state, const std::string& nickname);
commands::CommandResult set_installation(AppState& state, const std::string& path);
commands::CommandResult get_log_directory(AppState& state);

commands::CommandResult update_launcher_preferences(AppState& state, const LauncherPreferences& preferences);

}  // namespace quenmar::launcher::state
