// Handing the launch pass to the guardian inside the started game: a local socket served for
// that one game process, which only the process with the game's id may read. The pass never
// goes on a command line, into a log or onto disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenmar::launcher::guardian {

enum class GuardianPipeError {
  PipeUnavailable,  // "GUARDIAN_PIPE_UNAVAILABLE"
  NotConnected,     // "GUARDIAN_NOT_CONNECTED"
};
std::string_view guardian_pipe_error_code(GuardianPipeError error);

inline constexpr std::size_t kMaxPassBytes = 65535;
inline constexpr std::chrono::seconds kGuardianReplyWait{10};
inline constexpr std::chrono::milliseconds kGuardianRetryPause{100};

// The folder of the launcher's local sockets: $XDG_RUNTIME_DIR when it is an existing folder,
// else a private folder of the user under /tmp (created 0700; refused when it is not ours or
// others may enter it). None when neither can be had. On Windows the pipe namespace "\\.\pipe\",
// whatever the environment holds, so the pipe is "\\.\pipe\quenmar-guardian-<pid>".
std::optional<std::filesystem::path> local_socket_folder();

// "quenmar-guardian-" followed by the pid, in the local socket folder.
std::optional<std::filesystem::path> guardian_pipe_path(std::uint32_t pid);

// The frame: the pass's length as 2 bytes little-endian, then the pass.
std::string guardian_pass_frame(std::string_view pass);

// Serves the pass to the process `pid` until it took it or `timeout` has passed. Only the
// first server of a name gets it; the socket is removed when this returns.
std::expected<void, GuardianPipeError> serve_guardian_pipe(std::uint32_t pid, std::string_view pass,
                                                           std::chrono::nanoseconds timeout);

// The task body: serves, logs the outcome, and wipes the pass.
void hand_over_launch_pass(std::uint32_t pid, std::string pass, std::chrono::nanoseconds timeout);

}  // namespace quenmar::launcher::guardian
