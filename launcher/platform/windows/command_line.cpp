#include "quenmar/launcher/platform/command_line.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <filesystem>

#include "quenmar/security/file_system.hpp"

namespace quenmar::launcher::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(security::path_to_utf8(std::filesystem::path(words[i])));
  ::LocalFree(words);
  return arguments;
}

}  // namespace quenmar::launcher::platform
