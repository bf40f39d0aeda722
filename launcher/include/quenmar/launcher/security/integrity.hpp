// The launcher's report on its own executable (path, SHA-256, signature, versions), computed
// once off the main thread at start-up and answered by the get_self_integrity command.
#pragma once

#include "quenmar/launcher/state/command_result.hpp"

namespace quenmar::shell {
class AppHandle;
}

namespace quenmar::launcher::game_security {

// Starts computing the report on the blocking pool.
void start_self_integrity_report(shell::AppHandle& app);

// Waits for the report; "SECURITY_INTEGRITY_UNAVAILABLE" when it was never started or failed.
commands::CommandResult get_self_integrity();

}  // namespace quenmar::launcher::game_security
