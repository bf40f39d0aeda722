#include "quenmar/launcher/game_package/results.hpp"

#include "quenmar/security/file_system.hpp"
#include "quenmar/security/unicode_text.hpp"

namespace quenmar::launcher::game_package {

namespace fs = std::filesystem;

std::string display_path(const fs::path& path) {
  // Not path.string(): on Windows that throws on a lone surrogate, which a name may hold.
  std::string text = security::path_to_utf8(path);
  if (text.starts_with("\\\\?\\UNC\\"))
    text = "\\\\" + text.substr(8);
  else if (text.starts_with("\\\\?\\"))
    text.erase(0, 4);
  return security::lossy_utf8(text);
}

namespace {

nlohmann::ordered_json optional_number(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json optional_path(const std::optional<fs::path>& path) {
  return path ? nlohmann::ordered_json(display_path(*path)) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json texts(const std::vector<std::string>& values) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& value : values) array.push_back(security::lossy_utf8(value));
  return array;
}

std::string without_prefix(std::string_view part, std::string_view prefix) {
  part = security::unicode_trim(part);
  if (part.starts_with(prefix)) part = security::unicode_trim(part.substr(prefix.size()));
  return std::string(part);
}

}  // namespace

std::string_view package_status_text(PackageStatus status) {
  switch (status) {
    case PackageStatus::NotConfigured: return "notConfigured";
    case PackageStatus::Unavailable: return "unavailable";
    case PackageStatus::NotInstalled: return "notInstalled";
    case PackageStatus::NeedsRepair: return "needsRepair";
    case PackageStatus::Verified: return "verified";
  }
  return "notConfigured";
}

void GamePackageSnapshot::set_extras(std::span<const std::string> all_extras) {
  extra_count = all_extras.size();
  extras.assign(all_extras.begin(), all_extras.begin() + std::min(all_extras.size(), kListedExtras));
}

void to_json(nlohmann::ordered_json& json, const GamePackageSnapshot& snapshot) {
  json = nlohmann::ordered_json::object();
  json["configured"] = snapshot.configured;
  json["state"] = package_status_text(snapshot.state);
  json["installation"] = optional_path(snapshot.installation);
  json["installedByLauncher"] = snapshot.installed_by_launcher;
  json["packageVersion"] = optional_number(snapshot.package_version);
  json["totalBytes"] = optional_number(snapshot.total_bytes);
  json["missing"] = snapshot.missing;
  json["modified"] = snapshot.modified;
  json["extraCount"] = snapshot.extra_count;
  json["extras"] = texts(snapshot.extras);
  json["downloadBytes"] = snapshot.download_bytes;
  json["checkedFiles"] = snapshot.checked_files;
  json["suggestedPath"] = display_path(snapshot.suggested_path);
  json["freeBytes"] = optional_number(snapshot.free_bytes);
}

void to_json(nlohmann::ordered_json& json, const GamePackageResult& result) {
  json = nlohmann::ordered_json::object();
  json["snapshot"] = result.snapshot;
  json["restored"] = texts(result.restored);
  json["quarantined"] = texts(result.quarantined);
  json["quarantineDir"] = optional_path(result.quarantine_dir);
}

std::optional<std::pair<std::string, std::string>> parse_package_versions(std::string_view name) {
  if (auto dash = name.find(" - "); dash != std::string_view::npos) name = name.substr(dash + 3);
  auto plus = name.find(" + ");
  if (plus == std::string_view::npos) return std::nullopt;
  std::string game = without_prefix(name.substr(0, plus), "GTA");
  std::string client = without_prefix(name.substr(plus + 3), "SA-MP");
  if (game.empty() || client.empty()) return std::nullopt;
  return std::pair{std::move(game), std::move(client)};
}

}  // namespace quenmar::launcher::game_package
