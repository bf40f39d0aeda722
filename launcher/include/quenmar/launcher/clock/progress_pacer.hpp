// The pace of a transfer's progress events: as many as the page can follow, and never a stale
// value left on screen. A change is sent at once when its owner says it must go (the first and
// the last of a phase, a step of so many bytes) or when the interval has passed since the last
// event; any other change is kept, and the pacer's own thread sends the latest value once the
// interval is over, so a transfer that stalls still shows what it has received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quenmar::launcher::clock {

class ProgressPacer {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `send` emits the latest value; it runs under the pacer's lock, so it may read what the
  // changes write, and its failures are ignored. A test may give a clock of its own.
  explicit ProgressPacer(std::function<void()> send, std::chrono::milliseconds interval = kInterval, Clock clock = {});
  // Stops the thread; a change not yet sent is dropped (flush() first to keep it).
  ~ProgressPacer();
  ProgressPacer(const ProgressPacer&) = delete;
  ProgressPacer& operator=(const ProgressPacer&) = delete;

  // Runs `change` under the lock: it records the new value and answers whether that value
  // must be sent now. Safe to call from several threads.
  void report(const std::function<bool()>& change);
  // Sends the last change now when it has not been sent yet.
  void flush();

 private:
  void send_locked();
  void run();

  std::function<void()> send_;
  std::chrono::milliseconds interval_;
  Clock clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool sent_any_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point last_sent_{};
  std::thread timer_;
};

}  // namespace quenmar::launcher::clock
