// What the page shows on its main view: the game server's status, the game installation, the
// security status of the game folder, the nickname and the preferences. Several subsystems
// write their own part of it (the server status query writes `server`, the package status
// check the installation's versions, the manifest refresh and the scan `security`); a
// settings change rebuilds the rest from the settings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/state/guarded.hpp"
#include "quenmar/launcher/state/settings.hpp"

namespace quenmar::launcher::state {

// JSON keys: state, players, maxPlayers, pingMs, version.
struct ServerStatus {
  std::string state = "checking";  // then "online" or "offline"
  std::optional<std::uint32_t> players;
  std::optional<std::uint32_t> max_players;
  std::optional<std::uint32_t> ping_ms;
  std::optional<std::string> version;

  friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

// JSON keys: path, gameVersion, clientVersion.
struct InstallationInfo {
  std::filesystem::path path;
  std::optional<std::string> game_version;
  std::optional<std::string> client_version;

  friend bool operator==(const InstallationInfo&, const InstallationInfo&) = default;
};

// The finding of the last scan as the page shows it. JSON keys: detectionId, category, message.
struct DetectionInfo {
  std::string detection_id;
  std::string category;  // "FILE_INACCESSIBLE" or "FILE_INTEGRITY"
  std::string message;   // the Spanish text shown to the player

  friend bool operator==(const DetectionInfo&, const DetectionInfo&) = default;
};

// JSON keys: state, manifestVersion, lastScan, detection.
struct SecurityStatus {
  std::string state = "unknown";  // a scan sets "verified" or "failed"
  std::optional<std::uint64_t> manifest_version;
  std::optional<std::string> last_scan;  // RFC 3339
  std::optional<DetectionInfo> detection;

  friend bool operator==(const SecurityStatus&, const SecurityStatus&) = default;
};

// JSON keys: server, installation (null when none), security, nickname, preferences.
struct LauncherSnapshot {
  ServerStatus server;
  std::optional<InstallationInfo> installation;
  SecurityStatus security;
  std::string nickname;
  LauncherPreferences preferences;

  friend bool operator==(const LauncherSnapshot&, const LauncherSnapshot&) = default;
};

// Server "checking", security "unknown", every optional part empty; the installation (without
// versions), nickname and preferences from the settings.
LauncherSnapshot initial_snapshot(const LauncherSettings& settings);

// An independent copy (all texts copied).
LauncherSnapshot clone_launcher_snapshot(const LauncherSnapshot& snapshot);

// The snapshot as a JSON value with its keys in declared order and every optional field
// present (null when empty). Fails with "path contains invalid UTF-8 characters" when the
// installation path cannot be written as JSON text.
std::expected<nlohmann::ordered_json, std::string> launcher_snapshot_to_json(const LauncherSnapshot& snapshot);

// The same as compact JSON text, e.g. {"server":{"state":"checking","players":null,...},...}.
std::expected<std::string, std::string> serialize_launcher_snapshot(const LauncherSnapshot& snapshot);

// A copy of the stored snapshot taken under its read lock; the lock's code when poisoned.
std::expected<LauncherSnapshot, std::string> get_launcher_snapshot(const GuardedRw<LauncherSnapshot>& snapshot);

// Rebuilds the stored snapshot from the settings after a settings change: nickname,
// preferences and installation path from the settings; the server status always kept; the
// installation's versions and the whole security status kept only when the installation is
// the same folder (windows_paths_equal), else only the manifest version survives. Takes the
// settings read lock, then the snapshot write lock; answers a copy of the new snapshot or the
// code of the poisoned lock.
std::expected<LauncherSnapshot, std::string> refresh_snapshot_from_settings(const GuardedRw<LauncherSettings>& settings,
                                                                            GuardedRw<LauncherSnapshot>& snapshot);

// Whether two Windows paths name the same path, compared component by component: '/' and
// '\' both separate, repeated and trailing separators and "." components inside the path do
// not count, the drive letter is compared without regard to case, and everything else
// exactly (folder names keep their case; "\\?\C:\x" differs from "C:\x").
bool windows_paths_equal(std::string_view a, std::string_view b);

}  // namespace quenmar::launcher::state
