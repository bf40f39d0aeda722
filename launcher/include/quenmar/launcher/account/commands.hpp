// The page's account commands: sign in (a task: it waits for the accounts server), show the
// signed-in account and sign out (both answered in place).
#pragma once

#include <string>
#include <string_view>

#include "quenmar/launcher/state/command_result.hpp"

namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::account {

// Signs in against the build's accounts server. On success the account's user name becomes
// the nickname (saved, and the snapshot rebuilt), the session replaces any earlier one and
// the answer is the account's view. A failed sign-in changes nothing.
commands::CommandResult login_launcher_account(state::AppState& state, const std::string& username,
                                               const std::string& password);
// The same against another server (tests).
commands::CommandResult login_launcher_account(state::AppState& state, const std::string& username,
                                               const std::string& password, std::string_view base_url,
                                               std::string_view launcher_version);

// The account's view, or null when no session is stored or the stored one has expired by
// the server-corrected clock (an expired session is dropped).
commands::CommandResult get_launcher_account(state::AppState& state);

// Drops the session (there may be none); the nickname and the snapshot stay as they are.
commands::CommandResult logout_launcher_account(state::AppState& state);

}  // namespace quenmar::launcher::account
