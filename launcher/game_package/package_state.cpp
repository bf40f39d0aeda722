#include "launcher/game_package/package_state.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quenmar::launcher::game_package {

std::string path_compare_key(const std::filesystem::path& path) {
  // Text that is not valid UTF-8 becomes U+FFFD through ICU's conversion.
  std::string text = path.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  while (!text.empty() && text.back() == '\\') text.pop_back();
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

std::set<std::string> installed_folder_keys(const std::filesystem::path& state_file) {
  std::ifstream in(state_file, std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto value = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return {};
  auto max_version = value.find("maxVersion");
  if (max_version == value.end() || !max_version->is_number_unsigned()) return {};
  auto it = value.find("installations");
  if (it == value.end() || !it->is_object()) return {};
  std::set<std::string> keys;
  for (const auto& [key, record] : it->items()) {
    // Each record is {installedAt, packageVersion}, or the same two values as an array.
    bool valid = false;
    if (record.is_object()) {
      auto at = record.find("installedAt");
      auto version = record.find("packageVersion");
      valid = at != record.end() && at->is_string() && version != record.end() && version->is_number_unsigned();
    } else if (record.is_array()) {
      valid = record.size() == 2 && record[0].is_string() && record[1].is_number_unsigned();
    }
    if (!valid) return {};
    keys.insert(key);
  }
  return keys;
}

}  // namespace quenmar::launcher::game_package
