#include "launcher/lib/relative_paths.hpp"

#include <system_error>

#include "quenmar/security/file_services.hpp"

namespace quenmar::launcher {

std::filesystem::path join_under_base(std::string_view relative, const std::filesystem::path& base) {
  std::filesystem::path joined = base;
  for (;;) {
    std::size_t cut = relative.find('/');
    joined /= std::filesystem::path(relative.substr(0, cut));
    if (cut == std::string_view::npos) return joined;
    relative.remove_prefix(cut + 1);
  }
}

std::filesystem::path join_relative_path(const std::filesystem::path& base, std::string_view relative) {
  return join_under_base(relative, base);
}

bool file_matches_expected(const ExpectedFile& expected, const std::filesystem::path& base) {
  const std::filesystem::path path = join_under_base(expected.path, base);
  std::error_code error;
  // A link never counts as the file in place, even one that points at the right content.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error || status.type() != std::filesystem::file_type::regular) return false;
  // The size first, so a file of the wrong length is never read.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size != expected.size) return false;
  auto digest = security::hash_file_with_retry(path);
  return digest && *digest == expected.sha256;
}

}  // namespace quenmar::launcher
