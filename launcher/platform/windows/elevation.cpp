#include "quenmar/launcher/platform/elevation.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "quenmar/security/file_system.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher::platform {

std::expected<ElevatedProcess, ElevationError> start_elevated(const std::filesystem::path& program,
                                                              std::string_view parameters,
                                                              std::optional<std::uintptr_t> parent_window) {
  std::filesystem::path file = program;
  std::string parameter_text(parameters);
  if (auto scripted = test_settings()->elevation) {
    const std::string_view answer = *scripted;
    if (answer == "declined") return std::unexpected(ElevationError{kErrorCancelled});
    if (answer == "failed") return std::unexpected(ElevationError{kErrorNoAssociation});
    if (answer.starts_with("program:")) file = security::path_from_utf8(answer.substr(8));
  }
  // The shell's "runas" verb shows the elevation prompt; the parameters go to the program as
  // the one text they are.
  const std::wstring wide_parameters = security::path_from_utf8(parameter_text).native();
  const std::wstring wide_file = file.native();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.hwnd = parent_window ? reinterpret_cast<HWND>(*parent_window) : nullptr;
  info.lpVerb = L"runas";
  info.lpFile = wide_file.c_str();
  info.lpParameters = wide_parameters.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) return std::unexpected(ElevationError{static_cast<std::uint32_t>(::GetLastError())});
  if (info.hProcess == nullptr) return std::unexpected(ElevationError{kErrorNoAssociation});
  const DWORD id = ::GetProcessId(info.hProcess);
  return ElevatedProcess(StartedProcess(id, static_cast<int>(reinterpret_cast<std::intptr_t>(info.hProcess))));
}

}  // namespace quenmar::launcher::platform

namespace quenmar::launcher::platform {

std::optional<std::filesystem::path> current_executable_path() {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) return std::nullopt;
    if (length < text.size()) {
      text.resize(length);
      return std::filesystem::path(text);
    }
    text.resize(text.size() * 2);  // cut off: a longer buffer
  }
}

}  // namespace quenmar::launcher::platform
