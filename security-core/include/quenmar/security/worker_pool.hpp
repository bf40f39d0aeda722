// A small pool of worker threads for data-parallel jobs: every thread runs the same job, which
// takes its items from a shared counter. The scan uses one of its own per scan (its jobs in turn:
// first the walk's metadata queries, then the files, so it starts its threads only once); the
// package inspection hashes its files on one too.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quenmar::security {

class WorkerPool {
 public:
  WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops the threads once they are done with the job they run, and waits for them.
  ~WorkerPool();

  // Starts `count` threads. When one cannot be started, those already running stay and the
  // reason is kept.
  void start(std::size_t count);
  bool started() const { return started_; }
  std::size_t size() const;
  const std::optional<std::string>& error() const { return error_; }

  // Runs `job` once on every thread and returns when all of them have finished it. A job
  // catches its own failures.
  void run(const std::function<void()>& job) {
    begin(job);
    finish();
  }
  // The same in two steps, for a caller with something to do meanwhile; `job` must outlive
  // `finish`.
  void begin(const std::function<void()>& job);
  void finish();

 private:
  // The system's threads (worker_pool.cpp).
  struct Threads;

  static void* serve_thread(void* pool);
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void()>* job_ = nullptr;
  std::uint64_t round_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  bool started_ = false;
  std::optional<std::string> error_;
  std::unique_ptr<Threads> threads_;
};

}  // namespace quenmar::security
