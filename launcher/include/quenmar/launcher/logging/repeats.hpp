// Warnings about what a local peer sends, kept from flooding the log: a peer may send the same
// error thousands of times a second. Of the warnings with one message, at most kRepeatBurst
// are written per kRepeatWindow, whatever their fields say (a peer's text in them may change
// with every event); the rest are counted, and the count is written as one line of its own,
// "repeated warnings left out", once the window is over and the message comes again, or when
// the limiter is flushed or goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/launcher/logging/logging.hpp"

namespace quenmar::launcher::logging {

inline constexpr std::size_t kRepeatBurst = 3;
inline constexpr std::chrono::seconds kRepeatWindow{60};

class RepeatLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit RepeatLimiter(Clock clock = {});
  ~RepeatLimiter();
  RepeatLimiter(const RepeatLimiter&) = delete;
  RepeatLimiter& operator=(const RepeatLimiter&) = delete;

  // Safe to call from several threads.
  void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {});
  // Writes the counts of what was left out so far.
  void flush();

 private:
  struct Window {
    std::string target;
    std::chrono::steady_clock::time_point start;
    std::size_t written = 0;
    std::uint64_t left_out = 0;
  };
  static void write_left_out(const std::string& message, Window& window);

  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Window, std::less<>> windows_;
};

}  // namespace quenmar::launcher::logging
