#include "quenmar/launcher/platform/absolute_paths.hpp"

#include "quenmar/security/file_system.hpp"

namespace quenmar::launcher::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "X:" and a separator.
bool starts_with_rooted_drive(std::string_view text, bool backslash_only) {
  return text.size() >= 3 && is_letter(text[0]) && text[1] == ':' &&
         (text[2] == '\\' || (!backslash_only && text[2] == '/'));
}

// The length of "server" "share" with a separator between them, up to the end or the separator
// after the share; both names non-empty. None when the text does not start so.
std::optional<std::size_t> share_length(std::string_view text, bool backslash_only) {
  auto separator = [&](char c) { return backslash_only ? c == '\\' : is_separator(c); };
  std::size_t server_end = 0;
  while (server_end < text.size() && !separator(text[server_end])) ++server_end;
  if (server_end == 0 || server_end == text.size()) return std::nullopt;
  std::size_t share_end = server_end + 1;
  while (share_end < text.size() && !separator(text[share_end])) ++share_end;
  if (share_end == server_end + 1) return std::nullopt;
  return share_end < text.size() ? share_end + 1 : share_end;
}

std::optional<std::size_t> plus(std::size_t prefix, std::optional<std::size_t> rest) {
  if (!rest) return std::nullopt;
  return prefix + *rest;
}

}  // namespace

std::optional<std::size_t> windows_root_length(std::string_view text) {
  if (starts_with_rooted_drive(text, false)) return 3;
  if (text.starts_with("\\\\?\\")) {
    // The long form is taken literally: only backslashes separate its names.
    const std::string_view rest = text.substr(4);
    if (starts_with_rooted_drive(rest, true)) return 7;
    if (!rest.starts_with("UNC\\")) return std::nullopt;
    return plus(8, share_length(rest.substr(4), true));
  }
  if (text.size() < 2 || !is_separator(text[0]) || !is_separator(text[1])) return std::nullopt;
  const std::string_view rest = text.substr(2);
  // "\\.\" and "\\?\" with other separators are device paths, not shares.
  if (!rest.empty() && (rest[0] == '.' || rest[0] == '?') && (rest.size() == 1 || is_separator(rest[1]))) {
    return std::nullopt;
  }
  return plus(2, share_length(rest, false));
}

bool is_windows_absolute_path(std::string_view text) { return windows_root_length(text).has_value(); }

bool is_absolute_path(const std::filesystem::path& path) {
#ifdef _WIN32
  return is_windows_absolute_path(security::path_to_utf8(path));
#else
  return path.is_absolute();
#endif
}

}  // namespace quenmar::launcher::platform
