#include "quenmar/launcher/platform/environment.hpp"

#include <cstdlib>

namespace quenmar::launcher::platform {

std::optional<std::filesystem::path> environment_path(std::string_view name) {
  const std::wstring wide(name.begin(), name.end());  // the names are ASCII
  const wchar_t* value = ::_wgetenv(wide.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace quenmar::launcher::platform
