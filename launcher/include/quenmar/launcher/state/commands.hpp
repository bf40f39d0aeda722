// The page's commands that only read or change the launcher's own state: the snapshot, the
// nickname, the game folder, the log folder and the preferences.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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

// Writes the performance mode where the game reads it (the registry); the code on failure.
using PerformanceModeWriter = std::function<std::expected<void, std::string>(bool enabled, std::uint32_t options)>;

// Stores and saves the preferences, hands the performance mode to `write_performance_mode` (a
// failure is only logged), switches the presence and answers the snapshot.
commands::CommandResult update_launcher_preferences(AppState& state, const LauncherPreferences& preferences,
                                                    const PerformanceModeWriter& write_performance_mode);

}  // namespace quenmar::launcher::state
