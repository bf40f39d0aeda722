// A path that has no UTF-8 text, for the writers that must refuse one.
#pragma once

#include <filesystem>
#include <string>

namespace quenmar::launcher::testing {

// On Windows a name with a lone surrogate, which UTF-16 names can hold; elsewhere a name whose
// bytes are not UTF-8.
inline std::filesystem::path path_without_utf8_text() {
#ifdef _WIN32
  return std::filesystem::path(std::wstring(L"C:\\Juegos\\") + static_cast<wchar_t>(0xD800));
#else
  return std::filesystem::path(std::string("/juegos/\xFF"));
#endif
}

}  // namespace quenmar::launcher::testing
