#include "quenmar/launcher/game_package/test_hooks.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "quenmar/launcher/platform/test_crash.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher::game_package {

bool crash_due(std::string_view step) {
  static const std::string wanted = test_settings()->package_crash;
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

void crash_now() {
  // No destructors, no buffers flushed, no files closed in order: what the disk holds now is
  // what a killed process leaves.
  platform::end_as_killed();
}

void crash_point(std::string_view step) {
  if (crash_due(step)) crash_now();
}

}  // namespace quenmar::launcher::game_package
