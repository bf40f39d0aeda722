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

// "server" "share" with a separator between them, then the end or a separator; both names
// non-empty.
bool starts_with_share(std::string_view text, bool backslash_only) {
  auto separator = [&](char c) { return backslash_only ? c == '\\' : is_separator(c); };
  std::size_t server_end = 0;
  while (server_end < text.size() && !separator(text[server_end])) ++server_end;
  if (server_end == 0 || server_end == text.size()) return false;
  std::size_t share_end = server_end + 1;
  while (share_end < text.size() && !separator(text[share_end])) ++share_end;
  return share_end > server_end + 1;
}

}  // namespace

bool is_windows_absolute_path(std::string_view text) {
  if (starts_with_rooted_drive(text, false)) return true;
  if (text.starts_with("\\\\?\\")) {
    // The long form is taken literally: only backslashes separate its names.
    text.remove_prefix(4);
    if (starts_with_rooted_drive(text, true)) return true;
    return text.starts_with("UNC\\") && starts_with_share(text.substr(4), true);
  }
  if (text.size() < 2 || !is_separator(text[0]) || !is_separator(text[1])) return false;
  text.remove_prefix(2);
  // "\\.\" and "\\?\" with other separators are device paths, not shares.
  if (!text.empty() && (text[0] == '.' || text[0] == '?') && (text.size() == 1 || is_separator(text[1]))) return false;
  return starts_with_share(text, false);
}

bool is_absolute_path(const std::filesystem::path& path) {
#ifdef _WIN32
  return is_windows_absolute_path(security::path_to_utf8(path));
#else
  return path.is_absolute();
#endif
}

}  // namespace quenmar::launcher::platform
