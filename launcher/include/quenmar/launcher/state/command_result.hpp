// What every command function answers, wherever its subsystem lives: its JSON result or an
// error text (a code, or the argument error). It sits below the subsystems so that they can
// return it without including the command table.
#pragma once

#include <expected>
#include <string>

#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::commands {

using Json = shell::Json;
using CommandResult = std::expected<Json, std::string>;

}  // namespace quenmar::launcher::commands
