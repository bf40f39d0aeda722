// The page's game package commands that this build answers.
#pragma once

#include <string>

#include "quenmar/launcher/state/command_result.hpp"

namespace quenmar::shell {
class AppHandle;
}

namespace quenmar::launcher::game_package {

// The bytes the calling user may still write on the volume of `path` (or of its nearest
// existing ancestor), null when unknown; "GAME_PACKAGE_TARGET_INVALID" for a path holding a
// NUL. The volume query runs on the blocking pool: call it from a task.
commands::CommandResult game_free_space(shell::AppHandle& app, const std::string& path);

}  // namespace quenmar::launcher::game_package
