// The page's 26 commands: one table, dispatched by exact name.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/state/command_result.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::commands {

// What a command body sees: the shell, the page's argument object and the command's name.
struct CommandContext {
  shell::AppHandle& app;
  const Json& args;
  std::string_view command;
  // The managed state; null only before the set-up hook handed it over.
  std::shared_ptr<state::AppState> state;
};

// A body gives its JSON result or an error text (CommandResult).
using CommandBody = std::function<CommandResult(CommandContext&)>;

enum class Runs { Sync, Task };

struct CommandEntry {
  std::string_view name;
  Runs runs;
  bool needs_state;
  CommandBody body;
};

// The table, in the order the page's interface lists the commands.
std::span<const CommandEntry> command_table();

// Takes the call when its name is one of the 26 (byte for byte) and answers it exactly once:
// sync commands before returning, task commands from a task of the async runtime. Gives
// false for any other name and leaves the call unanswered.
bool invoke_dispatch(shell::AppHandle& app, shell::Invocation& call);

// Runs one entry to its answer (used by the dispatch and by tests).
void run_command(const CommandEntry& entry, shell::AppHandle& app, const shell::Invocation& call);

// The text the shell answers for a name that is not a command.
std::string command_not_found(std::string_view name);

}  // namespace quenmar::launcher::commands
