#include "quenmar/launcher/platform/relative_paths.hpp"

#include <system_error>
#include <utility>

#include "quenmar/security/file_services.hpp"
#include "quenmar/security/file_system.hpp"

namespace quenmar::launcher {

std::filesystem::path join_under_base(std::string_view relative, const std::filesystem::path& base) {
  std::filesystem::path joined = base;
  for (;;) {
    std::size_t cut = relative.find('/');
    joined /= security::path_from_utf8(relative.substr(0, cut));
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

  // Opened without following a link and checked again, in case the name changed meanwhile.
  auto file = security::open_regular_file(path, security::Links::Refuse);
  if (!file) return false;
  auto opened = security::file_status(file->fd());
  if (!opened || opened->size != expected.size) return false;
  auto digest = security::hash_file_sha256(std::move(*file));
  return digest && *digest == expected.sha256;
}

}  // namespace quenmar::launcher
