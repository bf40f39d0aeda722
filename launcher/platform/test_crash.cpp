#include "quenmar/launcher/platform/test_crash.hpp"

#ifdef QUENMAR_TEST_ENDPOINTS

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace quenmar::launcher::platform {

void crash_point(std::string_view step, const std::filesystem::path& path) {
  static const long crash_at = [] {
    const char* text = std::getenv(std::string(kTestCrashAtVariable).c_str());
    return text == nullptr ? 0L : std::strtol(text, nullptr, 10);
  }();
  static const char* log = std::getenv(std::string(kTestCrashLogVariable).c_str());
  static std::atomic<long> reached{0};
  static std::mutex writing;
  if (crash_at <= 0 && log == nullptr) return;
  std::lock_guard lock(writing);
  const long n = ++reached;
  if (log != nullptr) {
    if (std::FILE* out = std::fopen(log, "ab")) {
      std::fprintf(out, "%ld %.*s %s\n", n, static_cast<int>(step.size()), step.data(), path.string().c_str());
      std::fclose(out);
    }
  }
  if (n == crash_at) end_as_killed();
}

}  // namespace quenmar::launcher::platform

#endif
