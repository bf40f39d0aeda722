// A scratch folder for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::security::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  // Writes `bytes` to `relative`, creating its folders; returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;
  // Names of the entries directly in `relative` (the folder itself by default), sorted.
  std::vector<std::string> list(const std::filesystem::path& relative = {}) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace quenmar::security::testing

namespace quenmar::security::testing {

// Whether the tests run as the Windows build (under Wine here).
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// What Wine cannot show: the test skips on Windows with the reason printed.
#define QUENMAR_SKIP_ON_WINDOWS(reason)                                 \
  do {                                                                  \
    if (::quenmar::security::testing::kWindows) GTEST_SKIP() << reason; \
  } while (false)

inline constexpr const char* kNoLinksUnderWine =
    "Wine makes no symbolic links (CreateSymbolicLinkW succeeds and makes nothing)";

}  // namespace quenmar::security::testing
