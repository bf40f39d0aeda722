// Blocking work handed to the async runtime's blocking pool and waited for.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace quenmar::launcher::components {

// Runs a piece of work on the blocking pool (the shell's spawn_blocking, or a plain call in
// tests).
using BlockingPool = std::function<void(std::function<void()>)>;

// The work's result, or none when it ended abnormally: it threw, or the pool dropped it.
template <typename T, typename Work>
std::optional<T> run_blocking(const BlockingPool& pool, Work work) {
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  try {
    pool([promise, work = std::move(work)]() mutable {
      try {
        promise->set_value(work());
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return answer.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quenmar::launcher::components
