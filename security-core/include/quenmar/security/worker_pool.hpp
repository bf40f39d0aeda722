// A small pool of worker threads for data-parallel jobs: every thread runs the same job, which
// takes its items from a shared counter. The scan uses one of its own per scan (its jobs in turn:
// first the walk's metadata queries, then the files, so it starts its threads only once); the
// package inspection hashes its files on one too.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quenmar::security {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
  }

  // Starts `count` threads. When one cannot be started, those already running stay and the
  // reason is kept.
  void start(std::size_t count) {
    started_ = true;
    threads_.reserve(count);
    // Every scan starts its threads afresh. With the system's default stacks (8 MiB here) the
    // C library cannot keep them for reuse, and mapping them anew costs a scan that finds
    // everything in the cache a noticeable part of its time; what the workers run needs far
    // less.
    constexpr std::size_t kStackBytes = std::size_t{2} << 20;
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, kStackBytes);
    for (std::size_t i = 0; i < count; ++i) {
      pthread_t thread;
      int code = ::pthread_create(&thread, &attributes, &WorkerPool::serve_thread, this);
      if (code != 0) {
        error_ = std::system_category().message(code);
        break;
      }
      threads_.push_back(thread);
    }
    ::pthread_attr_destroy(&attributes);
  }
  bool started() const { return started_; }
  std::size_t size() const { return threads_.size(); }
  const std::optional<std::string>& error() const { return error_; }

  // Runs `job` once on every thread and returns when all of them have finished it. A job
  // catches its own failures.
  void run(const std::function<void()>& job) {
    begin(job);
    finish();
  }
  // The same in two steps, for a caller with something to do meanwhile; `job` must outlive
  // `finish`.
  void begin(const std::function<void()>& job) {
    std::lock_guard lock(mutex_);
    job_ = &job;
    ++round_;
    busy_ = threads_.size();
    wake_.notify_all();
  }
  void finish() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
  }

 private:
  static void* serve_thread(void* pool) {
    static_cast<WorkerPool*>(pool)->serve();
    return nullptr;
  }
  void serve() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
      const std::function<void()>* job = job_;
      lock.unlock();
      (*job)();
      lock.lock();
      if (--busy_ == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void()>* job_ = nullptr;
  std::uint64_t round_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  bool started_ = false;
  std::optional<std::string> error_;
  std::vector<pthread_t> threads_;
};

}  // namespace quenmar::security
