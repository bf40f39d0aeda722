#include "quenmar/launcher/platform/windows_folders.hpp"

#include <windows.h>

#include <string>
#include <system_error>

#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher::platform {
namespace fs = std::filesystem;

namespace {

// A folder a Win32 call writes into a buffer: none when the call fails or the folder is not there.
template <class Call>
std::optional<fs::path> system_folder(Call&& call) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = call(text.data(), static_cast<UINT>(text.size()));
    if (length == 0) return std::nullopt;
    if (length < text.size()) {
      text.resize(length);
      break;
    }
    text.resize(length + 1);
  }
  std::error_code error;
  if (!fs::is_directory(fs::path(text), error)) return std::nullopt;
  return fs::path(text);
}

// Test builds: the Windows directory setting stands for the Windows folder (and its SysWOW64,
// System32 and Temp), so that black-box tests running side by side in one Wine prefix each
// install into their own.
std::optional<fs::path> test_windows_directory() { return test_settings()->windows_directory; }

std::optional<fs::path> existing_folder(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  return folder;
}

}  // namespace

// The drives are the system's own: no folder stands for their root.
fs::path windows_root() { return {}; }

fs::path windows_drive_folder(std::string_view drive) {
  std::string name(drive);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return fs::path(name + "\\");
}

std::optional<fs::path> windows_directory() {
  if (auto test = test_windows_directory()) return existing_folder(*test);
  return system_folder([](wchar_t* buffer, UINT size) { return ::GetWindowsDirectoryW(buffer, size); });
}

std::optional<fs::path> system_wow64_directory() {
  if (auto test = test_windows_directory()) return existing_folder(*test / L"SysWOW64");
  // Fails with ERROR_CALL_NOT_IMPLEMENTED on a 32-bit Windows, which has no such folder.
  return system_folder([](wchar_t* buffer, UINT size) { return ::GetSystemWow64DirectoryW(buffer, size); });
}

std::optional<fs::path> system_directory() {
  if (auto test = test_windows_directory()) return existing_folder(*test / L"System32");
  return system_folder([](wchar_t* buffer, UINT size) { return ::GetSystemDirectoryW(buffer, size); });
}

}  // namespace quenmar::launcher::platform
