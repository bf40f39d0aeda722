// The player's settings: the chosen game folder, the nickname and six preferences, stored in
// settings.json in the data folder. The file is read strictly (anything this version cannot
// account for gives the defaults of every key); the page's preference argument is read
// leniently (unknown keys are ignored, but the four switches are required).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/state/guarded.hpp"

namespace quenmar::launcher::state {

// performanceOptions bits, one per checkbox of the settings view.
inline constexpr std::uint32_t kPerformanceShortDrawDistance = 1;  // map objects up to 300 m
inline constexpr std::uint32_t kPerformanceLowModelMemory = 2;     // 512 MB of model memory
inline constexpr std::uint32_t kPerformanceNoHeatHaze = 4;
inline constexpr std::uint32_t kPerformanceNoClouds = 8;
inline constexpr std::uint32_t kPerformanceNoInteriorReflections = 16;
inline constexpr std::uint32_t kPerformanceNoPostProcessing = 32;
inline constexpr std::uint32_t kDefaultPerformanceOptions = 31;

inline constexpr std::string_view kDefaultNickname = "Player";
// A settings file larger than this is not ours: it counts as unreadable.
inline constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

struct LauncherPreferences {
  bool start_minimized = false;
  bool auto_update = true;
  bool close_after_launch = false;
  bool discord_presence = true;
  bool performance_mode = false;
  // Taken from the file as it stands, higher bits included; the preferences command keeps
  // only the low six bits.
  std::uint32_t performance_options = kDefaultPerformanceOptions;

  friend bool operator==(const LauncherPreferences&, const LauncherPreferences&) = default;
};

struct LauncherSettings {
  std::optional<std::filesystem::path> installation;
  std::string nickname{kDefaultNickname};
  LauncherPreferences preferences;

  friend bool operator==(const LauncherSettings&, const LauncherSettings&) = default;
};

// The UTF-8 text of a path, or nothing when the path is not valid Unicode (such a path cannot
// be written as JSON text).
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// ---- settings.json ------------------------------------------------------------------------

// The settings held in `bytes`, or nothing when the text is unusable: a byte-order mark,
// bytes that are not JSON, trailing bytes, an unknown or repeated key, a value of the wrong
// type or an integer out of range. Keys that are missing take their defaults one by one; a
// missing nickname is the empty text here (read_settings turns it into "Player").
std::optional<LauncherSettings> parse_settings(std::string_view bytes);

// Reads settings.json. Never fails: a missing, unreadable or unusable file gives the defaults
// of every key, silently, and leaves the file as it is. An empty nickname becomes "Player"
// (a nickname of spaces stays as read).
LauncherSettings read_settings(const std::filesystem::path& settings_path);

// The exact text of settings.json: ten lines, two-space indent, keys in declared order, no
// line break after the closing brace, text other than quotes, backslashes and control
// characters written as raw UTF-8. Fails with "SETTINGS_SERIALIZE_FAILED" when a text (the
// installation path) is not valid UTF-8.
std::expected<std::string, std::string> serialize_settings(const LauncherSettings& settings);

// Where an unusable settings.json is kept before the first save replaces it.
std::filesystem::path invalid_settings_copy_path(const std::filesystem::path& settings_path);

// Writes the current settings to settings_path through an atomic replacement. Takes the save
// lock, then the settings read lock (held only while the text is built). Errors:
// "SETTINGS_LOCK_FAILED" (either lock poisoned), "SETTINGS_SERIALIZE_FAILED",
// "SETTINGS_REPLACE_FAILED". When the file about to be replaced holds text the reader would
// refuse, its bytes are first kept in settings.json.invalid; when that copy cannot be written
// the save fails with "SETTINGS_REPLACE_FAILED" and settings.json is left alone.
std::expected<void, std::string> save_settings(Guarded<std::monostate>& settings_save_lock,
                                               const GuardedRw<LauncherSettings>& settings,
                                               const std::filesystem::path& settings_path);

// ---- the preferences as the page sends and receives them ----------------------------------

// The `preferences` argument of update_launcher_preferences: an object (unknown keys ignored,
// a repeated known key refused, the four switches required, performanceMode false and
// performanceOptions 31 when absent) or an array of 4 to 6 values in key order. The error is
// the reader's reason ("missing field `discordPresence`", "duplicate field `autoUpdate`",
// "invalid type: string \"x\", expected struct LauncherPreferences", ...); the dispatch wraps
// it into its argument error. Both forms see repeated keys: the command channel keeps a
// repeated name as two members of the parsed value.
std::expected<LauncherPreferences, std::string> read_preferences_argument(std::string_view json_text);
std::expected<LauncherPreferences, std::string> read_preferences_argument(const nlohmann::ordered_json& value);

// The preferences as a JSON object in declared key order:
// {"startMinimized":false,"autoUpdate":true,...,"performanceOptions":31}
nlohmann::ordered_json preferences_to_json(const LauncherPreferences& preferences);

}  // namespace quenmar::launcher::state
