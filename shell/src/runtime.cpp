#include <algorithm>
#include <chrono>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "quenmar/security/failure_report.hpp"
#include "quenmar/shell/core.hpp"

namespace quenmar::shell {

struct Runtime::Impl {
  explicit Impl(unsigned blocking_threads) : blocking(blocking_threads) {}
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  asio::thread_pool blocking;
  std::mutex mutex;
  bool stopped = false;
};

namespace {
// No exception leaves a task: it is reported, and a throwing command is answered
// INTERNAL_ERROR through its dropped Responder.
std::function<void()> guarded(std::function<void()> work) {
  return [work = std::move(work)]() mutable {
    try {
      work();
    } catch (...) {
      security::report_current_exception("task");
    }
    work = nullptr;  // drop captures (and so unanswered Responders) on the worker
  };
}
}  // namespace

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(std::max(1u, blocking_threads))) {
  for (unsigned i = 0; i < std::max(1u, task_threads); ++i) {
    impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return;
  asio::post(impl_->io, guarded(std::move(task)));
}

void Runtime::spawn_blocking(std::function<void()> work) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return;
  asio::post(impl_->blocking, guarded(std::move(work)));
}

void Runtime::shutdown() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  // Let queued tasks run out for a moment (they answer their calls); long-lived workers with
  // timers would keep the context busy for ever, so it is stopped after that.
  impl_->guard.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!impl_->io.stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->blocking.stop();
  impl_->blocking.join();
}

}  // namespace quenmar::shell
