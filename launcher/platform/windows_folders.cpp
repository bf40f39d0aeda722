/*
 * Finds an entry of one folder by name, preferring the exact spelling and otherwise accepting a
 * different ASCII case.
 */
#include "quenmar/launcher/platform/windows_folders.hpp"
#include "quenmar/launcher/platform/ascii_case.hpp"

#include <string>
#include <system_error>

#include "quenmar/security/file_system.hpp"

namespace quenmar::launcher::platform {
namespace fs = std::filesystem;

fs::path find_name_ignoring_case(const fs::path& folder, std::string_view name) {
  fs::path exact = folder / security::path_from_utf8(name);
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as present.
  if (fs::exists(fs::symlink_status(exact, error))) return exact;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string entry = security::path_to_utf8(it->path().filename());
    if (equal_ignoring_ascii_case(entry, name)) return folder / it->path().filename();
  }
  // No match or an unreadable folder: the caller gets the path as asked.
  return exact;
}

}  // namespace quenmar::launcher::platform
