// The game-folder scan as the page and the launch see it: the scan of the configured folder
// against the active manifest, its findings (detection records for the security server, one
// finding for the player) and the security status of the launcher snapshot.
//
// Scans never overlap: a scan that is asked for while another runs waits for it to end and
// then runs on its own, so every caller gets a scan that began after its call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quenmar/launcher/state/command_result.hpp"
#include "quenmar/launcher/state/detections.hpp"
#include "quenmar/launcher/state/snapshot.hpp"
#include "quenmar/security/manifest.hpp"
#include "quenmar/security/scanner.hpp"

namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::game_security {

struct ScanOutcome {
  std::uint64_t manifest_version = 0;  // of the manifest the scan used
  bool passed = false;                 // every file Verified (also when there was none)
  state::LauncherSnapshot snapshot;    // taken after the scan wrote its security status
};

inline constexpr std::size_t kMaxScanDetections = 32;
inline constexpr std::size_t kMaxScanWarnings = 10;

// The scanner's settings for the configured folder and the manifest's scan section, or
// "SCAN_CONFIGURATION_INVALID" when an always-rehash path is not a safe game-relative path.
std::expected<security::ScanConfig, std::string> scan_config_from_manifest(const std::filesystem::path& game_folder,
                                                                           const security::ManifestScanConfig& scan,
                                                                           std::uint64_t manifest_version);

// The record of one file that did not pass; each call gets a fresh random id.
state::DetectionRecord detection_from_finding(const security::FileScanResult& result);
// Records of the first 32 files that did not pass, in result order.
std::vector<state::DetectionRecord> collect_detections(const std::vector<security::FileScanResult>& results);

// The code the player quotes to the staff: eight letters and digits in two groups
// ("7F3K-9QXA"), the same for the same finding (category, path, digest, rule) whatever the
// record's random id.
std::string detection_code(const state::DetectionRecord& record);

inline constexpr std::string_view kInaccessibleMessage =
    "Tu antivirus u otro programa no deja leer {}. Agrega la carpeta del juego como excepción en tu antivirus y "
    "vuelve a verificar.";
inline constexpr std::string_view kIntegrityMessage =
    "Hay un archivo que no es parte del GTA oficial de Quenmar. Usa «Verificar mi GTA» para repararlo.";

// The finding shown to the player: none without a record; "FILE_INACCESSIBLE" naming the first
// unreadable file when there is one, else "FILE_INTEGRITY".
std::optional<state::DetectionInfo> detection_for_file(const state::DetectionRecord* first_record,
                                                       const security::FileScanResult* first_inaccessible);

// RFC 3339 in UTC with "Z"; the fraction of a second (3, 6 or 9 digits) only when not zero.
// Fails outside the years 0000 to 9999.
std::expected<std::string, std::string> format_scan_time(std::chrono::system_clock::time_point time);

// One scan of the configured folder against the active manifest; stores the cache, the
// detection records and the snapshot's security status. Blocks the calling task while the
// scan runs on the blocking pool; call it from a task.
std::expected<ScanOutcome, std::string> scan_installation(shell::AppHandle& app, state::AppState& state);

// The page's command: refreshes the manifest when due, scans, and after a failed scan scans once
// more when a refresh brings another manifest version. Answers the snapshot.
commands::CommandResult start_scan(shell::AppHandle& app, state::AppState& state);

// Empties the scan cache on disk and in memory and sets the security status back to "unknown".
std::expected<state::LauncherSnapshot, std::string> reset_scan_cache_body(state::AppState& state);
commands::CommandResult reset_scan_cache(state::AppState& state);

}  // namespace quenmar::launcher::game_security
