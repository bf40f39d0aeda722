/*
 * Tells how many cores this process may run on and how many folders it may hold open, with a
 * fallback where the system does not say.
 */
#include "quenmar/security/system_limits.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <thread>

namespace quenmar::security {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t folders_to_hold() {
  constexpr std::size_t kLeast = 512;
  constexpr std::size_t kMost = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kLeast;
  if (limit.rlim_cur == RLIM_INFINITY) return kMost;
  // A quarter of the soft limit: 1024 gives 256, raised to 512; 65536 gives 16384, cut to 4096.
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), kLeast, kMost);
}

}  // namespace quenmar::security
