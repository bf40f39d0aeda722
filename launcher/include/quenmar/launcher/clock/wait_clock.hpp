// Monotonic time for the launcher's long waits (reconnect pauses, answer deadlines). The
// product waits in real time; a test build can run this time faster than real time, so that a
// black-box test sees a 30 s pause pass in a fraction of a second while the pause is still
// measured in the program's own seconds.
#pragma once

#include <chrono>
#include <string_view>

namespace quenmar::launcher::clock {

using SteadyTime = std::chrono::steady_clock::time_point;

class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual SteadyTime now() const = 0;
  // How long to block in real time, at most, before looking at now() again while waiting for
  // `deadline`; zero once it has passed.
  virtual std::chrono::nanoseconds real_wait(SteadyTime deadline) const = 0;
};

// Real time: the steady clock.
const WaitClock& system_wait_clock();

// Virtual time that starts at the real time of its creation and runs `rate` times as fast.
class FastWaitClock final : public WaitClock {
 public:
  explicit FastWaitClock(double rate);
  SteadyTime now() const override;
  std::chrono::nanoseconds real_wait(SteadyTime deadline) const override;

 private:
  SteadyTime origin_;
  double rate_;
};

// The wait clock of this process: the system's, or in a test build the fast one its settings
// ask for (a clock rate, see platform/test_settings.hpp; taken once).
const WaitClock& process_wait_clock();

}  // namespace quenmar::launcher::clock
