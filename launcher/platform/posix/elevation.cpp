#include "quenmar/launcher/platform/elevation.hpp"

#include "quenmar/launcher/platform/test_settings.hpp"

namespace quenmar::launcher::platform {

std::expected<ElevatedProcess, ElevationError> start_elevated(const std::filesystem::path& program,
                                                              std::string_view parameters,
                                                              std::optional<std::uintptr_t> parent_window) {
  (void)parent_window;  // there is no prompt to place
  if (auto scripted = test_settings()->elevation) {
    const std::string_view answer = *scripted;
    if (answer == "declined") return std::unexpected(ElevationError{kErrorCancelled});
    if (answer == "failed") return std::unexpected(ElevationError{kErrorNoAssociation});
    if (answer.starts_with("program:")) {
      auto started = start_program(std::string(answer.substr(8)), split_windows_parameters(parameters));
      if (!started) return std::unexpected(ElevationError{kErrorNoAssociation});
      return ElevatedProcess(std::move(*started));
    }
  }
  auto started = start_program(program, split_windows_parameters(parameters));
  if (!started) return std::unexpected(ElevationError{kErrorNoAssociation});
  return ElevatedProcess(std::move(*started));
}

}  // namespace quenmar::launcher::platform

namespace quenmar::launcher::platform {

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

}  // namespace quenmar::launcher::platform
