#include "quenmar/security/installation.hpp"

#include <string>

#include "quenmar/security/file_services.hpp"
#include "quenmar/security/file_system.hpp"

namespace quenmar::security {

namespace fs = std::filesystem;

namespace {

enum class FileCheck { Ok, Missing, Unreadable, NotExecutable };

FileCheck check_required_file(const fs::path& path) {
  auto file = OpenFile::open(path);
  if (!file) return FileCheck::Missing;
  // Opening a folder for reading succeeds here; where the game runs it does not, and a folder in
  // the place of a required file is a missing file.
  auto info = file_status(file->fd());
  if (!info || info->kind == FileKind::Folder) return FileCheck::Missing;

  char head[2];
  std::size_t filled = 0;
  while (filled < sizeof head) {
    auto count = file->read(std::span<char>(head + filled, sizeof head - filled));
    if (!count || *count == 0) return FileCheck::Unreadable;
    filled += *count;
  }
  return head[0] == 'M' && head[1] == 'Z' ? FileCheck::Ok : FileCheck::NotExecutable;
}

}  // namespace

std::expected<ValidatedInstallation, SecurityError> validate_game_installation(const fs::path& folder) {
  // The folder the path means, in its own spelling (letter case, long names, links followed) and,
  // on Windows, in the usual form rather than the "\\?\" one the system answers.
  auto resolved = final_path(folder);
  if (!resolved) return std::unexpected(SecurityError::invalid_data("game installation: " + resolved.error().message));
  const fs::path root = without_verbatim_prefix(*resolved);
  auto status = file_status(root, Links::Follow);
  if (!status || status->kind != FileKind::Folder) {
    return std::unexpected(SecurityError::invalid_data("game installation is not a directory"));
  }

  ValidatedInstallation installation{root, {}};
  for (std::size_t i = 0; i < kRequiredGameFiles.size(); ++i) {
    const std::string name = kRequiredGameFiles[i];
    fs::path path = root / name;
    switch (check_required_file(path)) {
      case FileCheck::Ok: break;
      case FileCheck::Missing:
        return std::unexpected(SecurityError::invalid_data("required game file is missing: " + name));
      case FileCheck::Unreadable:
        return std::unexpected(SecurityError::invalid_data("required game file is unreadable: " + name));
      case FileCheck::NotExecutable:
        return std::unexpected(SecurityError::invalid_data("required game file is not a Windows executable: " + name));
    }
    installation.required_files[i] = std::move(path);
  }
  return installation;
}

}  // namespace quenmar::security
