#include "quenmar/launcher/game_package/test_hooks.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "quenmar/launcher/platform/test_crash.hpp"

namespace quenmar::launcher::game_package {

#ifdef QUENMAR_TEST_ENDPOINTS
bool crash_due(std::string_view step) {
  static const std::string wanted = [] {
    const char* value = std::getenv(kTestCrashVariable);
    return std::string(value != nullptr ? value : "");
  }();
  if (wanted.empty()) return false;
  std::string_view name = wanted;
  unsigned long occurrence = 1;
  if (auto colon = name.find(':'); colon != std::string_view::npos) {
    occurrence = std::strtoul(wanted.c_str() + colon + 1, nullptr, 10);
    name = name.substr(0, colon);
  }
  if (name != step) return false;
  static std::mutex mutex;
  static std::map<std::string, unsigned long, std::less<>> reached;
  std::lock_guard lock(mutex);
  return ++reached[std::string(step)] == occurrence;
}
#else
bool crash_due(std::string_view) { return false; }
#endif

void crash_now() {
  // No destructors, no buffers flushed, no files closed in order: what the disk holds now is
  // what a killed process leaves.
  platform::end_as_killed();
}

void crash_point(std::string_view step) {
  if (crash_due(step)) crash_now();
}

}  // namespace quenmar::launcher::game_package
