// What the game package commands answer the page: the status record and the result of an
// install or repair, plus the two small readings the status command makes (the versions in the
// package name, and which installed mods the catalogue has retired).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenmar::launcher::game_package {

// The package status as the page shows it, the first that applies.
enum class PackageStatus {
  NotConfigured,  // the package key ring cannot be built
  Unavailable,    // no manifest could be fetched nor a stored one verified
  NotInstalled,   // no game folder is configured
  NeedsRepair,    // files are missing, modified or extra
  Verified,
};

// "notConfigured", "unavailable", "notInstalled", "needsRepair", "verified".
std::string_view package_status_text(PackageStatus status);

// How many extra paths the status record lists at most; `extra_count` counts them all.
inline constexpr std::size_t kListedExtras = 30;

// The status record. Fields a check did not reach keep these empty values.
struct GamePackageSnapshot {
  bool configured = false;
  PackageStatus state = PackageStatus::NotConfigured;
  std::optional<std::filesystem::path> installation;
  bool installed_by_launcher = false;
  std::optional<std::uint64_t> package_version;
  std::optional<std::uint64_t> total_bytes;
  std::uint64_t missing = 0;
  std::uint64_t modified = 0;
  std::uint64_t extra_count = 0;
  std::vector<std::string> extras;
  std::uint64_t download_bytes = 0;
  std::uint64_t checked_files = 0;
  std::filesystem::path suggested_path;
  std::optional<std::uint64_t> free_bytes;

  // Counts every extra path and keeps the first kListedExtras of them.
  void set_extras(std::span<const std::string> all_extras);
};

// The result of an install or a repair.
struct GamePackageResult {
  GamePackageSnapshot snapshot;
  std::vector<std::string> restored;
  std::vector<std::string> quarantined;
  std::optional<std::filesystem::path> quarantine_dir;
};

// A folder path as the page shows it: without the verbatim prefix "\\?\" ("\\?\UNC\" becomes
// "\\"), and with bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Compact JSON with the keys in the page's order. Folder paths are written as display text:
// without the verbatim prefix "\\?\", and with bytes that are not UTF-8 shown as U+FFFD.
void to_json(nlohmann::ordered_json& json, const GamePackageSnapshot& snapshot);
void to_json(nlohmann::ordered_json& json, const GamePackageResult& result);

// The game and client versions in a package name such as
// "Paquete oficial - GTA 1.0 US + SA-MP 0.3.7" ("1.0 US", "0.3.7"); none when the name does
// not hold both.
std::optional<std::pair<std::string, std::string>> parse_package_versions(std::string_view name);

// The installed mods of one game folder whose catalogue entry is retired, by ascending id. An
// id the catalogue does not list is left alone; of two entries with one id the first counts.
// `Entry` needs `id` and `retired`; the installed mods are keyed by id.
template <class InstalledMod, class Entry>
std::vector<std::string> retired_installed_mods(const std::map<std::string, InstalledMod>& installed,
                                                std::span<const Entry> catalog) {
  std::vector<std::string> retired;
  for (const auto& entry : installed) {
    const std::string& id = entry.first;
    for (const Entry& candidate : catalog) {
      if (candidate.id != id) continue;
      if (candidate.retired) retired.push_back(id);
      break;
    }
  }
  return retired;
}

}  // namespace quenmar::launcher::game_package
