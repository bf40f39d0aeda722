#include "quenmar/launcher/platform/test_crash.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher::platform {

void crash_point(std::string_view step, const std::filesystem::path& path) {
  static const auto settings = test_settings();
  static const long crash_at = settings->crash_at;
  static const std::optional<std::string>& log = settings->crash_log;
  static std::atomic<long> reached{0};
  static std::mutex writing;
  if (crash_at <= 0 && !log) return;
  std::lock_guard lock(writing);
  const long n = ++reached;
  if (log) {
    if (std::FILE* out = std::fopen(log->c_str(), "ab")) {
      std::fprintf(out, "%ld %.*s %s\n", n, static_cast<int>(step.size()), step.data(), path.string().c_str());
      std::fclose(out);
    }
  }
  if (n == crash_at) end_as_killed();
}

}  // namespace quenmar::launcher::platform
