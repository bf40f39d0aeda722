// Jobs run on a fixed number of threads until the first failure.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quenmar::launcher::platform {

// Runs `job(index)` for every index below `count` on at most `parallelism` threads, each taking
// the next index when it is done. `job` gives an error or nothing; the first error sets `stop`,
// after which no thread takes a new index (a running job may watch `stop` to end early), and is
// the result once every thread has ended.
template <typename Error, typename Job>
std::optional<Error> run_until_first_failure(std::size_t count, std::size_t parallelism, std::atomic<bool>& stop,
                                             Job&& job) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::optional<Error> failure;
  auto worker = [&] {
    while (!stop.load()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      std::optional<Error> error = job(index);
      if (!error) continue;
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::move(*error);
      stop.store(true);
    }
  };
  {
    std::vector<std::jthread> workers;
    const std::size_t threads = std::min(parallelism, count);
    for (std::size_t i = 0; i < threads; ++i) workers.emplace_back(worker);
  }
  return failure;
}

}  // namespace quenmar::launcher::platform
