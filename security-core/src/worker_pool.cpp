#include "quenmar/security/worker_pool.hpp"

#include <pthread.h>

#include <system_error>
#include <vector>

namespace quenmar::security {

struct WorkerPool::Threads {
  std::vector<pthread_t> running;
};

WorkerPool::WorkerPool() : threads_(std::make_unique<Threads>()) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (pthread_t thread : threads_->running) ::pthread_join(thread, nullptr);
}

void WorkerPool::start(std::size_t count) {
  started_ = true;
  threads_->running.reserve(count);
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
    threads_->running.push_back(thread);
  }
  ::pthread_attr_destroy(&attributes);
}

std::size_t WorkerPool::size() const { return threads_->running.size(); }

void WorkerPool::begin(const std::function<void()>& job) {
  std::lock_guard lock(mutex_);
  job_ = &job;
  ++round_;
  busy_ = threads_->running.size();
  wake_.notify_all();
}

void WorkerPool::finish() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
  job_ = nullptr;
}

void* WorkerPool::serve_thread(void* pool) {
  static_cast<WorkerPool*>(pool)->serve();
  return nullptr;
}

void WorkerPool::serve() {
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

}  // namespace quenmar::security
