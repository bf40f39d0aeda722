#include "quenmar/launcher/clock/wait_clock.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher::clock {

namespace {

class SystemWaitClock final : public WaitClock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::nanoseconds real_wait(SteadyTime deadline) const override {
    const auto left = deadline - now();
    return left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left) : std::chrono::nanoseconds(0);
  }
};

}  // namespace

const WaitClock& system_wait_clock() {
  static const SystemWaitClock clock;
  return clock;
}

FastWaitClock::FastWaitClock(double rate)
    : origin_(std::chrono::steady_clock::now()), rate_(std::isfinite(rate) && rate > 0 ? rate : 1.0) {}

SteadyTime FastWaitClock::now() const {
  const std::chrono::duration<double, std::nano> real = std::chrono::steady_clock::now() - origin_;
  return origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(real * rate_);
}

std::chrono::nanoseconds FastWaitClock::real_wait(SteadyTime deadline) const {
  const std::chrono::duration<double, std::nano> left = deadline - now();
  if (left.count() <= 0) return std::chrono::nanoseconds(0);
  // Rounded up, so that a wait never wakes just short of its deadline and spins.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(left.count() / rate_)) + 1);
}

const WaitClock& process_wait_clock() {
  static const WaitClock* chosen = []() -> const WaitClock* {
    auto rate = test_settings()->clock_rate;
    if (!rate) return &system_wait_clock();
    static const FastWaitClock fast(*rate);
    return &fast;
  }();
  return *chosen;
}

}  // namespace quenmar::launcher::clock
