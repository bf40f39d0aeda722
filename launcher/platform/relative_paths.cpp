#include "quenmar/launcher/platform/relative_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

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

  // Opened without following a link and checked again, in case the name changed meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  security::OpenFile file(fd, security::system_files());
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      static_cast<std::uint64_t>(opened.st_size) != expected.size) {
    return false;
  }
  auto digest = security::hash_file_sha256(std::move(file));
  return digest && *digest == expected.sha256;
}

}  // namespace quenmar::launcher
