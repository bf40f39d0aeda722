#include "quenmar/launcher/clock/progress_pacer.hpp"

#include <utility>

namespace quenmar::launcher::clock {

ProgressPacer::ProgressPacer(std::function<void()> send, std::chrono::milliseconds interval, Clock clock)
    : send_(std::move(send)), interval_(interval), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

ProgressPacer::~ProgressPacer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void ProgressPacer::report(const std::function<bool()>& change) {
  std::lock_guard lock(mutex_);
  const bool now = change();
  if (now || !sent_any_ || clock_() - last_sent_ >= interval_) {
    send_locked();
    return;
  }
  if (!pending_) {
    pending_ = true;
    // Started with the first change it has to keep: a transfer that sends everything at once
    // never needs it.
    if (!timer_.joinable()) timer_ = std::thread([this] { run(); });
    wake_.notify_all();
  }
}

void ProgressPacer::flush() {
  std::lock_guard lock(mutex_);
  if (pending_) send_locked();
}

void ProgressPacer::send_locked() {
  pending_ = false;
  sent_any_ = true;
  last_sent_ = clock_();
  try {
    send_();
  } catch (...) {
    // A lost progress event changes nothing of the transfer.
  }
}

void ProgressPacer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!pending_) {
      wake_.wait(lock);
      continue;
    }
    const auto left = last_sent_ + interval_ - clock_();
    if (left > std::chrono::steady_clock::duration::zero()) {
      wake_.wait_for(lock, left);
      continue;
    }
    send_locked();
  }
}

}  // namespace quenmar::launcher::clock
