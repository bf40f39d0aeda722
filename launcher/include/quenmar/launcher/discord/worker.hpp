// The presence worker: finds the Discord client on its IPC sockets, keeps one connection,
// publishes every change of the presence and tries again after a pause when Discord is not
// there, refuses, or goes away.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "quenmar/launcher/clock/wait_clock.hpp"
#include "quenmar/launcher/discord/presence.hpp"

namespace quenmar::launcher::discord {

// How long a handshake may go unanswered, and the pause between attempts (cut short by any
// change of the presence).
inline constexpr std::chrono::seconds kHandshakeTimeout{5};
inline constexpr std::chrono::seconds kRetryPause{30};
inline constexpr int kSocketCount = 10;

// Where the Discord client listens: $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
std::filesystem::path discord_socket_folder();
// <folder>/discord-ipc-<index>
std::filesystem::path discord_socket_path(int index);

// Runs until the writing side of the cell is gone.
void run_discord_presence(std::shared_ptr<PresenceCell> cell, const clock::WaitClock& clock);

}  // namespace quenmar::launcher::discord
