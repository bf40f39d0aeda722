#include "quenmar/launcher/platform/socket_calls.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace quenmar::launcher::platform {
namespace {

// Sequentially consistent: a thread counts itself in and then looks at `ending`, the ending
// thread sets `ending` and then reads the count, so at least one of them sees the other.
std::atomic<int> inside{0};
std::atomic<bool> ending{false};
thread_local int inside_here = 0;

}  // namespace

SocketCall::SocketCall() {
  inside.fetch_add(1);
  if (ending.load()) {
    inside.fetch_sub(1);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  ++inside_here;
}

SocketCall::~SocketCall() {
  --inside_here;
  inside.fetch_sub(1);
}

void stop_socket_calls() {
  ending.store(true);
  // The calling thread may itself be inside one (a step reached from a transfer's callback).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (inside.load() > inside_here && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace quenmar::launcher::platform
