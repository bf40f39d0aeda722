#include "quenmar/launcher/platform/private_files.hpp"

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include "quenmar/security/file_services.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/security/windows/win32.hpp"

namespace quenmar::launcher::platform {
namespace fs = std::filesystem;

namespace {

// Every folder from the drive down to `folder` exists and is a plain folder, no link or
// junction among them.
bool folders_without_links(const fs::path& folder) {
  if (!folder.is_absolute()) return false;
  fs::path built = folder.root_path();
  for (const fs::path& part : folder.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    built /= part;
    auto status = security::file_status(built, security::Links::Refuse);
    if (!status || status->kind != security::FileKind::Folder) return false;
  }
  return true;
}

}  // namespace

bool create_private_folder(const fs::path& folder) {
  // Full control for Local System and the Administrators group, protected from what the parent
  // would pass on: the unelevated user has no access at all.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool created = ::CreateDirectoryW(security::win::long_form(folder).c_str(), &attributes) != 0;
  ::LocalFree(descriptor);
  return created;
}

bool replace_file_without_links(const fs::path& target, std::string_view bytes) {
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return false;
  if (!folders_without_links(target.parent_path())) return false;
  auto existing = security::file_status(target, security::Links::Refuse);
  if (existing && existing->kind != security::FileKind::File) return false;
  if (!existing && existing.error().code != std::errc::no_such_file_or_directory) return false;

  auto& files = security::system_files();
  const fs::path temporary = target.parent_path() / security::path_from_utf8(".tmp" + random_uuid_hex());
  auto fd = files.create_new(temporary);
  if (!fd) return false;
  bool written = true;
  for (std::string_view rest = bytes; written && !rest.empty();) {
    auto n = files.write(*fd, rest);
    written = n && *n > 0;
    if (written) rest.remove_prefix(*n);
  }
  written = written && files.flush(*fd);
  files.close(*fd);
  if (!written || !files.rename(temporary, target)) {
    (void)files.remove(temporary);
    return false;
  }
  return true;
}

std::optional<std::string> read_file_without_links(const fs::path& path, std::size_t limit) {
  auto bytes = security::read_regular_file(path, limit, security::Links::Refuse);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace quenmar::launcher::platform
