#include "quenmar/launcher/platform/windows_folders.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace quenmar::launcher::platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> existing_folder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return folder;
  return std::nullopt;
}

}  // namespace

fs::path windows_root() {
  if (const char* root = std::getenv(std::string(kWindowsRootVariable).c_str()); root != nullptr && *root != '\0') {
    return root;
  }
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0') {
    return fs::path(prefix) / "dosdevices";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".wine" / "dosdevices";
}

fs::path windows_drive_folder(std::string_view drive) {
  std::string name(drive);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return windows_root() / name;
}

std::optional<fs::path> windows_directory() {
  return existing_folder(find_name_ignoring_case(windows_root() / "c:", "Windows"));
}

std::optional<fs::path> system_wow64_directory() {
  auto windows = windows_directory();
  if (!windows) return std::nullopt;
  return existing_folder(find_name_ignoring_case(*windows, "SysWOW64"));
}

std::optional<fs::path> system_directory() {
  auto windows = windows_directory();
  if (!windows) return std::nullopt;
  return find_name_ignoring_case(*windows, "System32");
}

}  // namespace quenmar::launcher::platform
