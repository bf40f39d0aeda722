#include "quenmar/launcher/logging/repeats.hpp"

#include <utility>

namespace quenmar::launcher::logging {

RepeatLimiter::RepeatLimiter(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

RepeatLimiter::~RepeatLimiter() { flush(); }

void RepeatLimiter::write_left_out(const std::string& message, Window& window) {
  if (window.left_out == 0) return;
  log(Level::Warn, window.target, "repeated warnings left out", {{"warning", message}, {"left_out", window.left_out}});
  window.left_out = 0;
}

void RepeatLimiter::warn(std::string_view target, std::string_view message, std::vector<Field> fields) {
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    auto found = windows_.find(message);
    if (found == windows_.end()) {
      found = windows_.emplace(std::string(message), Window{std::string(target), now}).first;
    } else if (now - found->second.start >= kRepeatWindow) {
      write_left_out(found->first, found->second);
      found->second.start = now;
      found->second.written = 0;
    }
    Window& window = found->second;
    if (window.written >= kRepeatBurst) {
      ++window.left_out;
      return;
    }
    ++window.written;
  }
  log(Level::Warn, target, message, std::move(fields));
}

void RepeatLimiter::flush() {
  std::lock_guard lock(mutex_);
  for (auto& [message, window] : windows_) write_left_out(message, window);
}

}  // namespace quenmar::launcher::logging
