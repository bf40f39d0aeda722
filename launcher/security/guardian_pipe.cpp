/*
 * Hands a launch pass to one expected process over a local socket whose name carries that
 * process's id. hand_over_launch_pass runs the exchange, wipes its copy of the pass and logs the
 * outcome. serve_guardian_pipe listens until the deadline, turns away peers with another process
 * id, and sends a length-prefixed frame to the right one. Failed attempts lead to a pause and a
 * new wait; a complete send ends the serving.
 */
#include "quenmar/launcher/security/guardian_pipe.hpp"

#include <cstdlib>
#include <thread>

#include <openssl/crypto.h>

#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/logging/repeats.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/security/sockets.hpp"

namespace quenmar::launcher::guardian {

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPipeTarget = "quenmar_launcher::security::guardian_pipe";
constexpr std::string_view kCommandsTarget = "quenmar_launcher::commands";

using Fd = security::net::OwnedSocket;

// Whole milliseconds, rounded up, for poll.
int poll_ms(Clock::duration left) {
  // Rounding up turns 0.4 ms into 1. Rounding down would give 0, and the serving loop would spin
  // through the last fraction of a millisecond.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  if (ms <= 0) return 0;
  // Capped at one hour, so a far deadline fits an int; the serving loop simply waits again.
  return ms > 1000 * 60 * 60 ? 1000 * 60 * 60 : static_cast<int>(ms);
}

bool write_all(security::net::SocketHandle fd, std::string_view bytes) {
  using Status = security::net::SocketIo::Status;
  // One send may take only part of the bytes, so the view moves past what was sent until nothing
  // is left.
  while (!bytes.empty()) {
    const auto sent = security::net::send_some(fd, bytes, true);
    if (sent.status == Status::Retry) continue;
    if (sent.status != Status::Done) return false;
    bytes.remove_prefix(sent.bytes);
  }
  return true;
}

void wipe(std::string& secret) {
  // Must come before clear(), which sets the size to 0 but leaves the characters in memory.
  // OPENSSL_cleanse is not optimised away as a plain memset might be.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

}  // namespace

std::string_view guardian_pipe_error_code(GuardianPipeError error) {
  return error == GuardianPipeError::PipeUnavailable ? "GUARDIAN_PIPE_UNAVAILABLE" : "GUARDIAN_NOT_CONNECTED";
}

std::optional<fs::path> local_socket_folder() { return security::net::served_socket_folder(); }

std::optional<fs::path> guardian_pipe_path(std::uint32_t pid) {
  auto folder = local_socket_folder();
  if (!folder) return std::nullopt;
  return *folder / ("quenmar-guardian-" + std::to_string(pid));
}

// The length goes first as two bytes, low byte first: 300 is 0x012C and is sent as 2C 01. The
// header has room for 65535 at most, so the caller has to limit the pass.
std::string guardian_pass_frame(std::string_view pass) {
  std::string frame;
  // Reserving the full size keeps the appends from reallocating, which would leave an unwiped
  // piece of the pass in freed memory.
  frame.reserve(pass.size() + 2);
  frame.push_back(static_cast<char>(pass.size() & 0xFF));
  frame.push_back(static_cast<char>((pass.size() >> 8) & 0xFF));
  frame.append(pass);
  return frame;
}

std::expected<void, GuardianPipeError> serve_guardian_pipe(std::uint32_t pid, std::string_view pass,
                                                           std::chrono::nanoseconds timeout) {
  if (pass.empty() || pass.size() > kMaxPassBytes) return std::unexpected(GuardianPipeError::PipeUnavailable);
  const auto now = Clock::now();
  // Compares with the time left on the clock before adding, because now plus a huge timeout would
  // overflow. Such a timeout becomes the latest time point.
  const auto deadline = timeout >= std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now)
                            ? Clock::time_point::max()
                            : now + std::chrono::duration_cast<Clock::duration>(timeout);
  auto path = guardian_pipe_path(pid);
  if (!path) return std::unexpected(GuardianPipeError::PipeUnavailable);
  // Only the first server of a name gets it.
  Fd server(security::net::listen_local_stream(*path));
  if (server.get() == security::net::kNoSocket) return std::unexpected(GuardianPipeError::PipeUnavailable);
  // Declared after server, so on every return the endpoint is removed before the listening socket
  // closes.
  struct Unlinker {
    const fs::path& path;
    ~Unlinker() { security::net::remove_local_endpoint(path); }
  } unlinker{*path};

  std::string frame = guardian_pass_frame(pass);
  // Wipes the frame on each way out; being declared after it, the wiper runs while the string
  // still exists.
  struct FrameWiper {
    std::string& frame;
    ~FrameWiper() { wipe(frame); }
  } frame_wiper{frame};

  // Another local process may try again and again: a few refusals go to the log, then a count.
  logging::RepeatLimiter refusals;
  for (;;) {
    const auto current = Clock::now();
    if (current >= deadline) return std::unexpected(GuardianPipeError::NotConnected);
    const auto ready =
        security::net::wait_socket(server.get(), security::net::SocketEvent::Readable, poll_ms(deadline - current));
    if (ready == security::net::WaitResult::NotYet) {
      if (Clock::now() >= deadline) return std::unexpected(GuardianPipeError::NotConnected);
      continue;
    }
    Fd client(ready == security::net::WaitResult::Ready ? security::net::accept_local_client(server.get())
                                                        : security::net::kNoSocket);
    // Reached when waiting failed as well as when accepting did. The pause keeps a lasting error
    // from turning into a busy loop.
    if (client.get() == security::net::kNoSocket) {
      std::this_thread::sleep_for(kGuardianRetryPause);
      continue;
    }
    const std::optional<std::uint32_t> client_pid = security::net::local_peer_process(client.get());
    // A peer whose process id cannot be determined is refused too.
    if (!client_pid || *client_pid != pid) {
      std::vector<logging::Field> fields{{"expected", pid}};
      if (client_pid) fields.emplace_back("client", *client_pid);
      refusals.warn(kPipeTarget, "guardian pipe: refused a process that is not the launched game", std::move(fields));
      std::this_thread::sleep_for(kGuardianRetryPause);
      continue;
    }
    // A peer that drops out midway does not end the serving: the next accepted one gets the frame
    // from its start.
    if (!write_all(client.get(), frame)) {
      std::this_thread::sleep_for(kGuardianRetryPause);
      continue;
    }
    // At most one byte back, whatever it is, within 10 s; none is fine too.
    if (security::net::wait_socket(client.get(), security::net::SocketEvent::Readable,
                                   static_cast<int>(std::chrono::milliseconds(kGuardianReplyWait).count())) ==
        security::net::WaitResult::Ready) {
      char byte = 0;
      (void)security::net::receive_some(client.get(), std::span(&byte, 1), true);
    }
    return {};
  }
}

void hand_over_launch_pass(std::uint32_t pid, std::string pass, std::chrono::nanoseconds timeout) {
  auto served = serve_guardian_pipe(pid, pass, timeout);
  // The parameter is this function's own copy, wiped whether or not the hand-over worked.
  wipe(pass);
  if (served) {
    logging::info(kCommandsTarget, "launch pass handed to the game's guardian", {{"pid", pid}});
  } else {
    logging::warn(kCommandsTarget, "the game's guardian did not take the launch pass",
                  {{"pid", pid}, {"error", guardian_pipe_error_code(served.error())}});
  }
}

}  // namespace quenmar::launcher::guardian
