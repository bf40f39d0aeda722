#include "quenmar/launcher/platform/elevation.hpp"

#include <cstdlib>

namespace quenmar::launcher::platform {

std::expected<std::optional<std::uint32_t>, ElevationError> ElevatedProcess::wait(std::chrono::milliseconds timeout) {
  auto code = process_.try_wait_for_exit(timeout);
  if (!code) return std::unexpected(ElevationError{static_cast<std::uint32_t>(code.error().value())});
  if (!*code) return std::nullopt;
  return static_cast<std::uint32_t>(**code);
}

std::vector<std::string> split_windows_parameters(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\\') {
        std::size_t slashes = 0;
        while (i < text.size() && text[i] == '\\') ++slashes, ++i;
        if (i < text.size() && text[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // A doubled quote inside quotes stands for a literal one.
        if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

std::expected<ElevatedProcess, ElevationError> start_elevated(const std::filesystem::path& program,
                                                              std::string_view parameters,
                                                              std::optional<std::uintptr_t> parent_window) {
  (void)parent_window;  // there is no prompt to place
#ifdef QUENMAR_TEST_ENDPOINTS
  if (const char* scripted = std::getenv(std::string(kTestElevationVariable).c_str()); scripted != nullptr) {
    const std::string_view answer = scripted;
    if (answer == "declined") return std::unexpected(ElevationError{kErrorCancelled});
    if (answer == "failed") return std::unexpected(ElevationError{kErrorNoAssociation});
    if (answer.starts_with("program:")) {
      auto started = start_program(std::string(answer.substr(8)), split_windows_parameters(parameters));
      if (!started) return std::unexpected(ElevationError{kErrorNoAssociation});
      return ElevatedProcess(std::move(*started));
    }
  }
#endif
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
