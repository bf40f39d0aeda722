#include "quenmar/launcher/launch/timing.hpp"

#include <thread>
#include <vector>

namespace quenmar::launcher::launch {

namespace {

class SystemTiming final : public LaunchTiming {
  // The default wait_until is the steady clock's.
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

bool LaunchTiming::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, TimePoint deadline,
                              const std::function<bool()>& ready) {
  return changed.wait_until(lock, deadline, ready);
}

LaunchTiming& system_timing() {
  static SystemTiming timing;
  return timing;
}

VirtualTiming::VirtualTiming(std::chrono::milliseconds real_pause)
    : start_(std::chrono::steady_clock::now()), real_pause_(real_pause) {}

LaunchTiming::TimePoint VirtualTiming::now() {
  std::lock_guard lock(mutex_);
  return start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed_);
}

std::chrono::nanoseconds VirtualTiming::elapsed() {
  std::lock_guard lock(mutex_);
  return elapsed_;
}

void VirtualTiming::sleep(std::chrono::milliseconds duration) {
  if (real_pause_.count() > 0) std::this_thread::sleep_for(real_pause_);
  std::unique_lock lock(mutex_);
  const auto until = elapsed_ + duration;
  while (!timers_.empty() && timers_.begin()->first <= until) {
    auto node = timers_.extract(timers_.begin());
    elapsed_ = std::max(elapsed_, node.key());
    lock.unlock();
    node.mapped()();
    lock.lock();
  }
  elapsed_ = until;
}

bool VirtualTiming::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable&, TimePoint deadline,
                               const std::function<bool()>& ready) {
  if (ready()) return true;
  const auto left = deadline - now();
  if (left > TimePoint::duration::zero()) {
    lock.unlock();
    sleep(std::chrono::ceil<std::chrono::milliseconds>(left));
    lock.lock();
  }
  return ready();
}

void VirtualTiming::at(std::chrono::milliseconds after, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  timers_.emplace(elapsed_ + after, std::move(action));
}

LaunchTiming::TimePoint saturating_deadline(LaunchTiming::TimePoint now, std::chrono::nanoseconds duration) {
  using Duration = LaunchTiming::TimePoint::duration;
  if (duration.count() <= 0) return now;
  const auto room = LaunchTiming::TimePoint::max() - now;
  const auto wanted = std::chrono::duration_cast<Duration>(duration);
  if (wanted >= room) return LaunchTiming::TimePoint::max();
  return now + wanted;
}

}  // namespace quenmar::launcher::launch
