// Fetching, verifying and activating the signed security manifest, and the rule that tells
// the scan and the launch when a refresh is due.
//
// Refreshes never overlap: a caller that arrives while another refresh runs waits for it
// to end and then runs its own, so every caller gets a download that began after its call.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "quenmar/launcher/state/command_result.hpp"
#include "quenmar/security/error.hpp"
#include "quenmar/security/manifest.hpp"

namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::game_security {

// Downloads and verifies the manifest, records it in the version store and activates it;
// when the download or its check fails, activates the stored envelope while it is still
// inside its offline window. The error is the code text. Blocks on the network: call it
// from a task, never from the main thread.
std::expected<void, std::string> refresh_manifest(state::AppState& state);

// Makes a verified manifest the active one: policy, manifest, then the snapshot's version.
std::expected<void, std::string> activate_manifest(state::AppState& state, security::SecurityManifest manifest);

// An InvalidData error whose text is already a code (1 to 64 of A-Z and '_') passes on as
// it is; anything else becomes "SECURITY_VALIDATION_FAILED".
std::string map_manifest_error(const security::SecurityError& error);

// True when no activation happened in the last 300 s of monotonic time.
bool security_manifest_refresh_due();

// The page's command: refreshes, then answers a copy of the launcher snapshot.
commands::CommandResult refresh_security_manifest(state::AppState& state);

// Hooks for tests. The monotonic clock behind the 300 s rule (an empty function brings
// back std::chrono::steady_clock), and the stored instant of the last activation.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
void set_manifest_refresh_clock_for_testing(MonotonicClock clock);
void set_last_manifest_refresh_for_testing(std::optional<std::chrono::steady_clock::time_point> at);
// Marks the instant's mutex poisoned until the next set_last_manifest_refresh_for_testing.
void poison_last_manifest_refresh_for_testing();

}  // namespace quenmar::launcher::game_security
