#include "quenmar/launcher/state/settings.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quenmar/security/file_services.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::state {

namespace {

using nlohmann::json;
using security::JsonField;
using security::JsonKind;
using security::JsonNode;
using security::JsonRecord;
using security::JsonRecordShape;

// ---- the two flat records ------------------------------------------------------------------
//
// Both settings.json and the preferences argument are one flat object of scalars (or the same
// values as an array in key order). Each field's type is checked as the record is opened, in
// the order the fields are written.

constexpr JsonField kSettingsFields[] = {
    {"installation", false, JsonKind::TextOrNull},  {"nickname", false, JsonKind::Text},
    {"startMinimized", false, JsonKind::Boolean},   {"autoUpdate", false, JsonKind::Boolean},
    {"closeAfterLaunch", false, JsonKind::Boolean}, {"discordPresence", false, JsonKind::Boolean},
    {"performanceMode", false, JsonKind::Boolean},  {"performanceOptions", false, JsonKind::U32},
};

constexpr JsonField kPreferenceFields[] = {
    {"startMinimized", true, JsonKind::Boolean},   {"autoUpdate", true, JsonKind::Boolean},
    {"closeAfterLaunch", true, JsonKind::Boolean}, {"discordPresence", true, JsonKind::Boolean},
    {"performanceMode", false, JsonKind::Boolean}, {"performanceOptions", false, JsonKind::U32},
};

constexpr JsonRecordShape kSettingsShape{"struct LauncherSettings", kSettingsFields, security::UnknownFields::Refuse,
                                         true, 0};
constexpr JsonRecordShape kPreferenceShape{"struct LauncherPreferences", kPreferenceFields,
                                           security::UnknownFields::Ignore, true, 4};

// The fields from `first` on, checked already by opening the record.
LauncherPreferences preferences_from(const JsonRecord& record, std::size_t first) {
  LauncherPreferences preferences;
  bool* switches[] = {&preferences.start_minimized, &preferences.auto_update, &preferences.close_after_launch,
                      &preferences.discord_presence, &preferences.performance_mode};
  for (std::size_t i = 0; i < 5; ++i)
    if (record.has(first + i)) *switches[i] = record.field(first + i)->boolean;
  if (record.has(first + 5)) preferences.performance_options = *record.integer<std::uint32_t>(first + 5);
  return preferences;
}

std::expected<LauncherPreferences, std::string> read_preferences(const JsonNode& value) {
  auto record = JsonRecord::open(value, kPreferenceShape);
  if (!record) return std::unexpected(record.error().message);
  return preferences_from(*record, 0);
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// A JSON string literal of valid UTF-8 text: quotes, backslashes and control characters
// escaped, everything else as it is.
std::optional<std::string> json_string_literal(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  try {
    return json(text).dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// settings.json is read through a descriptor that never follows a link and never waits on a
// FIFO: its bytes may end up in settings.json.invalid, and only our own file's bytes belong there.
std::expected<std::string, security::IoError> read_settings_file(const std::filesystem::path& path) {
  return security::read_regular_file(path, kMaxSettingsBytes, security::Links::Refuse);
}

}  // namespace

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  try {
    std::u8string u8 = path.u8string();
    std::string text(u8.begin(), u8.end());
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const std::exception&) {  // a path the platform cannot convert at all
    return std::nullopt;
  }
}

// ---- settings.json ------------------------------------------------------------------------

std::optional<LauncherSettings> parse_settings(std::string_view bytes) {
  auto value = security::parse_json_node(bytes);
  if (!value) return std::nullopt;
  auto record = JsonRecord::open(*value, kSettingsShape);
  if (!record) return std::nullopt;

  LauncherSettings settings;
  settings.installation.reset();
  if (record->has(0) && record->field(0)->is_string()) settings.installation = path_from_utf8(record->field(0)->text);
  // A missing nickname is the empty text; the caller decides what an empty one becomes.
  settings.nickname = record->has(1) ? record->field(1)->text : std::string();
  settings.preferences = preferences_from(*record, 2);
  return settings;
}

LauncherSettings read_settings(const std::filesystem::path& settings_path) {
  LauncherSettings settings;
  if (auto bytes = read_settings_file(settings_path)) {
    if (auto parsed = parse_settings(*bytes)) settings = std::move(*parsed);
  }
  if (settings.nickname.empty()) settings.nickname = std::string(kDefaultNickname);
  return settings;
}

std::expected<std::string, std::string> serialize_settings(const LauncherSettings& settings) {
  static const std::string kFailed = "SETTINGS_SERIALIZE_FAILED";
  std::string installation = "null";
  if (settings.installation) {
    auto text = path_utf8(*settings.installation);
    if (!text) return std::unexpected(kFailed);
    auto literal = json_string_literal(*text);
    if (!literal) return std::unexpected(kFailed);
    installation = std::move(*literal);
  }
  auto nickname = json_string_literal(settings.nickname);
  if (!nickname) return std::unexpected(kFailed);

  const LauncherPreferences& p = settings.preferences;
  auto flag = [](bool value) { return value ? "true" : "false"; };
  std::string out;
  out.reserve(128);
  out += "{\n";
  out += fmt::format("  \"installation\": {},\n", installation);
  out += fmt::format("  \"nickname\": {},\n", *nickname);
  out += fmt::format("  \"startMinimized\": {},\n", flag(p.start_minimized));
  out += fmt::format("  \"autoUpdate\": {},\n", flag(p.auto_update));
  out += fmt::format("  \"closeAfterLaunch\": {},\n", flag(p.close_after_launch));
  out += fmt::format("  \"discordPresence\": {},\n", flag(p.discord_presence));
  out += fmt::format("  \"performanceMode\": {},\n", flag(p.performance_mode));
  out += fmt::format("  \"performanceOptions\": {}\n", p.performance_options);
  out += "}";
  return out;
}

std::filesystem::path invalid_settings_copy_path(const std::filesystem::path& settings_path) {
  std::filesystem::path copy = settings_path;
  copy += ".invalid";
  return copy;
}

std::expected<void, std::string> save_settings(Guarded<std::monostate>& settings_save_lock,
                                               const GuardedRw<LauncherSettings>& settings,
                                               const std::filesystem::path& settings_path) {
  auto save_guard = settings_save_lock.lock();
  if (!save_guard) return std::unexpected(save_guard.error().code);

  std::string text;
  {
    auto current = settings.read();
    if (!current) return std::unexpected(current.error().code);
    auto written = serialize_settings(**current);
    if (!written) return std::unexpected(written.error());
    text = std::move(*written);
    // The read lock only keeps the record still while it is written out; the save lock
    // alone orders the replacements, so writers need not wait for the disk.
  }

  // A file the reader refused was replaced by defaults at start-up; keep its bytes once
  // before they are overwritten, so a hand edit gone wrong can still be recovered.
  // The copy is made from the bytes read, never by copying the path (which could be a link to
  // something else by now), and only the player may read it.
  if (auto existing = read_settings_file(settings_path); existing && !parse_settings(*existing)) {
    if (!security::write_atomic_private(invalid_settings_copy_path(settings_path), *existing))
      return std::unexpected(std::string("SETTINGS_REPLACE_FAILED"));
  }

  if (!security::write_atomic(settings_path, text)) return std::unexpected(std::string("SETTINGS_REPLACE_FAILED"));
  return {};
}

// ---- the preferences as the page sends and receives them ----------------------------------

std::expected<LauncherPreferences, std::string> read_preferences_argument(std::string_view json_text) {
  security::StrictJsonOptions options;
  // The record decides: a repeated field is refused, a repeated unknown key ignored.
  options.repeated_names = security::RepeatedNames::KeepAll;
  auto value = security::parse_json_node(json_text, options);
  if (!value) {
    if (value.error().kind == security::JsonErrorKind::NulByte)
      return std::unexpected(std::string("invalid JSON: a NUL byte in the input"));
    return std::unexpected(value.error().message);
  }
  return read_preferences(*value);
}

std::expected<LauncherPreferences, std::string> read_preferences_argument(const nlohmann::ordered_json& value) {
  return read_preferences(security::json_node_from(value));
}

nlohmann::ordered_json preferences_to_json(const LauncherPreferences& p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["startMinimized"] = p.start_minimized;
  out["autoUpdate"] = p.auto_update;
  out["closeAfterLaunch"] = p.close_after_launch;
  out["discordPresence"] = p.discord_presence;
  out["performanceMode"] = p.performance_mode;
  out["performanceOptions"] = p.performance_options;
  return out;
}

}  // namespace quenmar::launcher::state
