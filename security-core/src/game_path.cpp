#include "quenmar/security/game_path.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "quenmar/security/file_system.hpp"

namespace quenmar::security {

namespace {

template <class Json>
std::expected<GameRelativePath, std::string> from_json_value(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected(std::string("invalid type: ") + value.type_name() + ", expected a game-relative path");
  }
  auto path = normalize_game_path(value.template get_ref<const std::string&>());
  if (!path) return std::unexpected(path.error().to_string());
  return std::move(*path);
}

// What the steps below make of a path of ASCII names, each neither empty nor "." nor "..", with no
// '\\' and no ':': the path with its letters lowered. None for any other path, which takes the
// steps. The names a scan lists are nearly all of this kind, and each is normalised.
std::optional<std::string> plain_ascii_path(std::string_view text) {
  std::string result(text.size(), '\0');
  std::size_t segment = 0;  // where the current name begins
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/') {
      const std::string_view name = text.substr(segment, i - segment);
      if (name.empty() || name == "." || name == "..") return std::nullopt;
      if (i < text.size()) result[i] = '/';
      segment = i + 1;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80 || byte == '\\' || byte == ':' || byte == '\0') return std::nullopt;
    result[i] = (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte);
  }
  return result;
}

}  // namespace

std::expected<GameRelativePath, SecurityError> normalize_game_path(std::string_view text) {
  if (auto plain = plain_ascii_path(text)) return GameRelativePath(std::move(*plain));
  auto refuse = [&] { return std::unexpected(SecurityError::invalid_game_path(std::string(text))); };
  if (text.empty() || text.front() == '/' || text.front() == '\\') return refuse();
  if (text.find('\0') != std::string_view::npos) return refuse();

  std::string result;
  result.reserve(text.size());
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find(':') != std::string_view::npos) return refuse();
    if (!result.empty()) result += '/';
    // Each segment on its own, so final sigma looks no further than the separators.
    result += unicode_lowercase(segment);
  }
  if (result.empty()) return refuse();
  return GameRelativePath(std::move(result));
}

std::vector<std::string_view> GameRelativePath::segments() const {
  std::vector<std::string_view> parts;
  std::string_view rest = text_;
  for (;;) {
    auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

std::optional<std::string_view> file_extension(const GameRelativePath& path) {
  std::string_view text = path.text();
  auto dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return text.substr(dot + 1);
}

std::filesystem::path join_game_path(const std::filesystem::path& folder, const GameRelativePath& path) {
  std::filesystem::path joined = folder;
  for (auto segment : path.segments()) joined /= path_from_utf8(segment);
  return joined;
}

void to_json(nlohmann::json& value, const GameRelativePath& path) { value = path.text(); }
void to_json(nlohmann::ordered_json& value, const GameRelativePath& path) { value = path.text(); }

std::expected<GameRelativePath, std::string> game_path_from_json(const nlohmann::json& value) {
  return from_json_value(value);
}
std::expected<GameRelativePath, std::string> game_path_from_json(const nlohmann::ordered_json& value) {
  return from_json_value(value);
}

}  // namespace quenmar::security
