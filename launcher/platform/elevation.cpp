#include "quenmar/launcher/platform/elevation.hpp"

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

}  // namespace quenmar::launcher::platform
