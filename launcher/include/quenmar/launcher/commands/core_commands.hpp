// Bodies of the commands the launcher core answers itself, and the stand-ins of the
// commands whose subsystems come later.
#pragma once

#include <optional>
#include <string>

#include "quenmar/launcher/commands/dispatch.hpp"
#include "quenmar/launcher/state/settings.hpp"

namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::commands {

CommandResult get_launcher_snapshot(state::AppState& state);
CommandResult set_nickname(state::AppState& state, const std::string& nickname);
CommandResult set_installation(state::AppState& state, const std::string& path);
CommandResult get_log_directory(state::AppState& state);

CommandResult update_launcher_preferences(state::AppState& state, const state::LauncherPreferences& preferences);

// The self-integrity record, computed once off the main thread.
CommandResult get_self_integrity();
void start_self_integrity_report(shell::AppHandle& app);

// The nickname rule: trimmed of Unicode white space at both ends, then 3 to 24 of
// A-Z a-z 0-9 . _ ; nothing when the rest breaks the rule.
std::optional<std::string> valid_nickname(const std::string& argument);

}  // namespace quenmar::launcher::commands
