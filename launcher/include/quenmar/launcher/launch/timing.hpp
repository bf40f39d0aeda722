// The launch's sense of time: a monotonic clock and a sleep. The product uses the steady
// clock and real sleeps; tests use a virtual clock whose sleeps move time on at once and
// fire the manual timers that fall due, so the 20 s waits of a launch take milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace quenmar::launcher::launch {

class LaunchTiming {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~LaunchTiming() = default;
  virtual TimePoint now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  // Waits on `changed` (whose mutex `lock` holds) until `ready` answers true or `deadline` has
  // come; answers `ready` at the end. The steady clock waits for the condition; the virtual
  // clock looks once, moves time on to the deadline and looks again, so what another thread
  // does meanwhile is seen at the deadline.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint deadline,
                          const std::function<bool()>& ready);
};

// The steady clock and real sleeps.
LaunchTiming& system_timing();

class VirtualTiming final : public LaunchTiming {
 public:
  // `real_pause` is slept in real time on every sleep, so that other processes get on.
  explicit VirtualTiming(std::chrono::milliseconds real_pause = std::chrono::milliseconds(0));

  TimePoint now() override;
  // Moves virtual time on by `duration`, firing every timer that falls due on the way, in order.
  void sleep(std::chrono::milliseconds duration) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint deadline,
                  const std::function<bool()>& ready) override;

  // Runs `action` once virtual time has moved `after` past its current value.
  void at(std::chrono::milliseconds after, std::function<void()> action);
  std::chrono::nanoseconds elapsed();

 private:
  std::mutex mutex_;
  TimePoint start_;
  std::chrono::nanoseconds elapsed_{0};
  std::multimap<std::chrono::nanoseconds, std::function<void()>> timers_;
  std::chrono::milliseconds real_pause_;
};

// steady `now` plus `duration`, saturated at the clock's largest time point instead of
// wrapping around when the duration is huge.
LaunchTiming::TimePoint saturating_deadline(LaunchTiming::TimePoint now, std::chrono::nanoseconds duration);

}  // namespace quenmar::launcher::launch
