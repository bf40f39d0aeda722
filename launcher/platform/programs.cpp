#include "quenmar/launcher/platform/programs.hpp"

#include <utility>

namespace quenmar::launcher::platform {

StartedProcess::StartedProcess(std::uint32_t process_id, int pidfd) : process_id_(process_id), pidfd_(pidfd) {}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : process_id_(std::exchange(other.process_id_, 0)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

StartedProcess& StartedProcess::operator=(StartedProcess&& other) noexcept {
  if (this != &other) {
    release();
    process_id_ = std::exchange(other.process_id_, 0);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

StartedProcess::~StartedProcess() { release(); }

std::optional<int> StartedProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  auto code = try_wait_for_exit(timeout);
  return code ? *code : std::nullopt;
}

}  // namespace quenmar::launcher::platform
