// Safe names of files of the game folder.
//
// A GameRelativePath is '/'-separated, lower-case (each segment by the full Unicode lower-case
// mapping), has no empty, "." or ".." segment and no ':', '\' or NUL anywhere, so it can never
// leave the game folder, name a drive or another machine. The same file always gets the same name,
// whatever case or separators it was written with.
#pragma once

#include <compare>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quenmar/security/error.hpp"
#include "quenmar/security/unicode_text.hpp"

namespace quenmar::security {

class GameRelativePath;

// Normalises `text`: '/' and '\' both separate segments, empty and "." segments are dropped and
// every segment is lower-cased. Refused (InvalidGamePath with the input unchanged): the empty
// text, a leading '/' or '\', a NUL anywhere, a ".." segment, a ':' in any segment, and a text
// with no segment left. Bytes that are not valid UTF-8 become U+FFFD.
std::expected<GameRelativePath, SecurityError> normalize_game_path(std::string_view text);

class GameRelativePath {
 public:
  const std::string& text() const { return text_; }
  // The segments between the '/' separators, in order.
  std::vector<std::string_view> segments() const;

  // Byte order of the text, shorter first at a common prefix.
  friend std::strong_ordering operator<=>(const GameRelativePath&, const GameRelativePath&) = default;
  friend bool operator==(const GameRelativePath&, const GameRelativePath&) = default;
  friend std::ostream& operator<<(std::ostream& out, const GameRelativePath& path) { return out << path.text_; }

 private:
  explicit GameRelativePath(std::string text) : text_(std::move(text)) {}
  friend std::expected<GameRelativePath, SecurityError> normalize_game_path(std::string_view text);
  std::string text_;
};

// The text after the last '.' of the whole path (possibly empty, possibly holding a '/'); none
// when the path has no '.'.
std::optional<std::string_view> file_extension(const GameRelativePath& path);

// `folder` with the path's segments appended one at a time.
std::filesystem::path join_game_path(const std::filesystem::path& folder, const GameRelativePath& path);

// JSON: written as its text; read from a string value, which is normalised. The error of the
// reader is a message: the SecurityError text for a refused path, or the type error for a value
// that is not a string.
void to_json(nlohmann::json& value, const GameRelativePath& path);
void to_json(nlohmann::ordered_json& value, const GameRelativePath& path);
std::expected<GameRelativePath, std::string> game_path_from_json(const nlohmann::json& value);
std::expected<GameRelativePath, std::string> game_path_from_json(const nlohmann::ordered_json& value);

}  // namespace quenmar::security
