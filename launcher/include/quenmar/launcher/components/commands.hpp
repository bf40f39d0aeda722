// The page's components commands.
#pragma once

#include "quenmar/launcher/state/command_result.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::components {

// The status of every catalogue component, as a JSON array; or the error code.
commands::CommandResult get_components(shell::AppHandle& app);

// Installs what is missing or outdated; the install result, or the error code.
commands::CommandResult install_components(shell::AppHandle& app, state::AppState& state);

}  // namespace quenmar::launcher::components
