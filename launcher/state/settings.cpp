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

namespace quenmar::launcher::state {

namespace {

using nlohmann::json;

// ---- a reader of flat records ------------------------------------------------------------
//
// Both settings.json and the preferences argument are one flat object of scalars (or the same
// values as an array in key order). nlohmann's DOM parser quietly skips a byte-order mark and
// keeps the last of two repeated keys, so both are read from the parser's events instead.

enum class FieldKind { TextOrNull, Text, Boolean, U32 };

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
  bool required = false;
};

// std::monostate stands for JSON null.
using FieldValue = std::variant<std::monostate, std::string, bool, std::uint32_t>;

struct RecordRules {
  std::string_view expected;  // how the record is named in a type error
  std::span<const FieldSpec> fields;
  bool refuse_unknown_keys;
  std::size_t min_array_length;  // the longest array is one value per field
};

constexpr std::array<FieldSpec, 8> kSettingsFields{{
    {"installation", FieldKind::TextOrNull},
    {"nickname", FieldKind::Text},
    {"startMinimized", FieldKind::Boolean},
    {"autoUpdate", FieldKind::Boolean},
    {"closeAfterLaunch", FieldKind::Boolean},
    {"discordPresence", FieldKind::Boolean},
    {"performanceMode", FieldKind::Boolean},
    {"performanceOptions", FieldKind::U32},
}};

constexpr std::array<FieldSpec, 6> kPreferenceFields{{
    {"startMinimized", FieldKind::Boolean, true},
    {"autoUpdate", FieldKind::Boolean, true},
    {"closeAfterLaunch", FieldKind::Boolean, true},
    {"discordPresence", FieldKind::Boolean, true},
    {"performanceMode", FieldKind::Boolean},
    {"performanceOptions", FieldKind::U32},
}};

constexpr RecordRules kSettingsRules{"struct LauncherSettings", kSettingsFields, true, 0};
constexpr RecordRules kPreferenceRules{"struct LauncherPreferences", kPreferenceFields, false, 4};

std::string_view expected_of(FieldKind kind) {
  switch (kind) {
    case FieldKind::TextOrNull: return "a string or null";
    case FieldKind::Text: return "a string";
    case FieldKind::Boolean: return "a boolean";
    case FieldKind::U32: return "u32";
  }
  return "a value";
}

std::string json_quoted(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

class FlatRecordReader final : public nlohmann::json_sax<json> {
 public:
  explicit FlatRecordReader(const RecordRules& rules)
      : rules_(rules), values_(rules.fields.size()), seen_(rules.fields.size(), false) {}

  // The values read, by field index, once the whole input was accepted; or the reason.
  std::expected<std::vector<std::optional<FieldValue>>, std::string> finish(bool parsed) {
    if (!error_.empty()) return std::unexpected(error_);
    if (!parsed || !closed_) return std::unexpected(std::string("invalid JSON"));
    for (std::size_t i = 0; i < rules_.fields.size(); ++i) {
      if (rules_.fields[i].required && !values_[i])
        return std::unexpected(fmt::format("missing field `{}`", rules_.fields[i].key));
    }
    return std::move(values_);
  }

  bool null() override { return scalar(std::monostate{}, "null"); }
  bool boolean(bool value) override { return scalar(value, fmt::format("boolean `{}`", value)); }
  bool number_integer(number_integer_t value) override {
    if (value >= 0) return number_unsigned(static_cast<number_unsigned_t>(value));
    return scalar_error_or_skip(
        [&](FieldKind kind) {
          return kind == FieldKind::U32 ? fmt::format("invalid value: integer `{}`, expected u32", value)
                                        : type_error(fmt::format("integer `{}`", value), kind);
        },
        fmt::format("integer `{}`", value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value <= std::numeric_limits<std::uint32_t>::max())
      return scalar(static_cast<std::uint32_t>(value), fmt::format("integer `{}`", value));
    return scalar_error_or_skip(
        [&](FieldKind kind) {
          return kind == FieldKind::U32 ? fmt::format("invalid value: integer `{}`, expected u32", value)
                                        : type_error(fmt::format("integer `{}`", value), kind);
        },
        fmt::format("integer `{}`", value));
  }
  bool number_float(number_float_t value, const string_t& text) override {
    std::string shown = fmt::format("floating point `{}`", text.empty() ? json(value).dump() : text);
    return scalar_error_or_skip([&](FieldKind kind) { return type_error(shown, kind); }, shown);
  }
  bool string(string_t& value) override { return scalar(value, "string " + json_quoted(value)); }
  bool binary(binary_t&) override { return fail("invalid type: byte array"); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (skip_depth_ > 0) return true;
    current_ = kIgnored;
    for (std::size_t i = 0; i < rules_.fields.size(); ++i) {
      if (rules_.fields[i].key != name) continue;
      if (seen_[i]) return fail(fmt::format("duplicate field `{}`", name));
      seen_[i] = true;
      current_ = static_cast<int>(i);
      return true;
    }
    if (rules_.refuse_unknown_keys) return fail(fmt::format("unknown field `{}`", name));
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    return fail(error.what());
  }

 private:
  static constexpr int kIgnored = -1;

  bool fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    return false;
  }

  std::string type_error(const std::string& shown, FieldKind kind) const {
    return fmt::format("invalid type: {}, expected {}", shown, expected_of(kind));
  }

  // The field the next value at the record's own level belongs to, or kIgnored.
  int take_target() {
    if (is_object_) return std::exchange(current_, kIgnored);
    std::size_t index = array_length_++;
    return index < rules_.fields.size() ? static_cast<int>(index) : kIgnored;
  }

  bool top_level_type_error(const std::string& shown) {
    return fail(fmt::format("invalid type: {}, expected {}", shown, rules_.expected));
  }

  bool scalar(FieldValue value, const std::string& shown) {
    if (skip_depth_ > 0) return true;
    if (depth_ == 0) return top_level_type_error(shown);
    int target = take_target();
    if (target == kIgnored) return true;
    FieldKind kind = rules_.fields[target].kind;
    bool fits = std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) return kind == FieldKind::TextOrNull;
          else if constexpr (std::is_same_v<V, std::string>)
            return kind == FieldKind::TextOrNull || kind == FieldKind::Text;
          else if constexpr (std::is_same_v<V, bool>) return kind == FieldKind::Boolean;
          else return kind == FieldKind::U32;
        },
        value);
    if (!fits) return fail(type_error(shown, kind));
    values_[target] = std::move(value);
    return true;
  }

  // A number no field can hold: an error when it lands on a field, nothing when it is ignored.
  template <typename Reason>
  bool scalar_error_or_skip(Reason reason, const std::string& shown) {
    if (skip_depth_ > 0) return true;
    if (depth_ == 0) return top_level_type_error(shown);
    int target = take_target();
    if (target == kIgnored) return true;
    return fail(reason(rules_.fields[target].kind));
  }

  bool open(bool object) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (depth_ == 0) {
      depth_ = 1;
      is_object_ = object;
      return true;
    }
    int target = take_target();
    if (target == kIgnored) {  // the value of an ignored key, or past the last field
      skip_depth_ = 1;
      return true;
    }
    return fail(type_error(object ? "map" : "sequence", rules_.fields[target].kind));
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    depth_ = 0;
    closed_ = true;
    if (!is_object_ && (array_length_ < rules_.min_array_length || array_length_ > rules_.fields.size())) {
      std::string wanted = rules_.min_array_length == rules_.fields.size()
                               ? fmt::format("{}", rules_.fields.size())
                               : fmt::format("{} to {}", rules_.min_array_length, rules_.fields.size());
      return fail(fmt::format("invalid length {}, expected {} with {} elements", array_length_, rules_.expected,
                              wanted));
    }
    return true;
  }

  const RecordRules& rules_;
  std::vector<std::optional<FieldValue>> values_;
  std::vector<bool> seen_;
  int depth_ = 0;        // 1 inside the record
  int skip_depth_ = 0;   // > 0 inside a value that is ignored
  bool is_object_ = false;
  bool closed_ = false;
  int current_ = kIgnored;
  std::size_t array_length_ = 0;
  std::string error_;  // the first reason to refuse
};

using RecordValues = std::vector<std::optional<FieldValue>>;

std::expected<RecordValues, std::string> read_record_text(std::string_view text, const RecordRules& rules) {
  // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0junk" would pass.
  // A NUL is never valid JSON (inside a string it would have to be escaped).
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("invalid JSON: a NUL byte in the input"));
  FlatRecordReader reader(rules);
  bool parsed = false;
  try {
    parsed = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true, false);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return reader.finish(parsed);
}

// Feeds an already parsed value through the same reader. A nested container is only opened
// and closed: the reader either refuses it at once or ignores what is inside.
std::expected<RecordValues, std::string> read_record_value(const nlohmann::ordered_json& value,
                                                         const RecordRules& rules) {
  FlatRecordReader reader(rules);
  using value_t = nlohmann::ordered_json::value_t;
  auto feed_scalar = [&reader](const nlohmann::ordered_json& v) -> bool {
    switch (v.type()) {
      case value_t::null: return reader.null();
      case value_t::boolean: return reader.boolean(v.get<bool>());
      case value_t::number_integer: return reader.number_integer(v.get<json::number_integer_t>());
      case value_t::number_unsigned: return reader.number_unsigned(v.get<json::number_unsigned_t>());
      case value_t::number_float: return reader.number_float(v.get<double>(), "");
      case value_t::string: {
        std::string text = v.get<std::string>();
        return reader.string(text);
      }
      case value_t::object: return reader.start_object(v.size()) && reader.end_object();
      case value_t::array: return reader.start_array(v.size()) && reader.end_array();
      default: {
        json::binary_t bytes = v.is_binary() ? v.get_binary() : json::binary_t();
        return reader.binary(bytes);
      }
    }
  };
  bool ok = true;
  if (value.is_object()) {
    ok = reader.start_object(value.size());
    for (auto it = value.begin(); ok && it != value.end(); ++it) {
      std::string name = it.key();
      ok = reader.key(name) && feed_scalar(it.value());
    }
    ok = ok && reader.end_object();
  } else if (value.is_array()) {
    ok = reader.start_array(value.size());
    for (auto it = value.begin(); ok && it != value.end(); ++it) ok = feed_scalar(*it);
    ok = ok && reader.end_array();
  } else {
    ok = feed_scalar(value);
  }
  return reader.finish(ok);
}

template <typename T>
const T* value_as(const std::optional<FieldValue>& value) {
  return value ? std::get_if<T>(&*value) : nullptr;
}

LauncherPreferences preferences_from(std::span<const std::optional<FieldValue>> values) {
  LauncherPreferences preferences;
  if (auto* v = value_as<bool>(values[0])) preferences.start_minimized = *v;
  if (auto* v = value_as<bool>(values[1])) preferences.auto_update = *v;
  if (auto* v = value_as<bool>(values[2])) preferences.close_after_launch = *v;
  if (auto* v = value_as<bool>(values[3])) preferences.discord_presence = *v;
  if (auto* v = value_as<bool>(values[4])) preferences.performance_mode = *v;
  if (auto* v = value_as<std::uint32_t>(values[5])) preferences.performance_options = *v;
  return preferences;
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
  // The parser would skip a byte-order mark; the file format does not allow one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto values = read_record_text(bytes, kSettingsRules);
  if (!values) return std::nullopt;
  const RecordValues& v = *values;

  LauncherSettings settings;
  settings.installation.reset();
  if (auto* text = value_as<std::string>(v[0])) settings.installation = path_from_utf8(*text);
  // A missing nickname is the empty text; the caller decides what an empty one becomes.
  settings.nickname = v[1] ? std::get<std::string>(*v[1]) : std::string();
  settings.preferences = preferences_from(std::span(v).subspan(2));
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
  auto values = read_record_text(json_text, kPreferenceRules);
  if (!values) return std::unexpected(values.error());
  return preferences_from(*values);
}

std::expected<LauncherPreferences, std::string> read_preferences_argument(const nlohmann::ordered_json& value) {
  auto values = read_record_value(value, kPreferenceRules);
  if (!values) return std::unexpected(values.error());
  return preferences_from(*values);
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
