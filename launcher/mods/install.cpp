#include "quenmar/launcher/mods/install.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "quenmar/launcher/game_package/package_state.hpp"
#include "quenmar/launcher/mods/apply.hpp"
#include "quenmar/launcher/mods/remove.hpp"

namespace quenmar::launcher::mods {

namespace fs = std::filesystem;

std::vector<const ModEntry*> find_mod_conflicts(const ModCatalog& catalog,
                                                const std::map<std::string, InstalledMod>& installed,
                                                const ModEntry& entry) {
  std::vector<const ModEntry*> conflicts;
  for (const auto& [id, mod] : installed) {
    if (id == entry.id) continue;
    const ModEntry* other = find_mod(catalog, id);
    if (other == nullptr) continue;
    const bool listed = std::ranges::find(other->conflicts, entry.id) != other->conflicts.end() ||
                        std::ranges::find(entry.conflicts, id) != entry.conflicts.end();
    if (listed && std::ranges::find(conflicts, other) == conflicts.end()) conflicts.push_back(other);
  }
  return conflicts;
}

ModsError conflict_error(const std::vector<const ModEntry*>& conflicts) {
  std::string names;
  for (const ModEntry* entry : conflicts) {
    if (!names.empty()) names += ", ";
    names += entry->name;
  }
  return {ModsErrorKind::Conflict, std::move(names)};
}

std::string installed_at_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{std::chrono::sys_days(day)};
  const std::chrono::hh_mm_ss time{seconds - day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return {};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(date.month()),
                                 static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                                 time.seconds().count());
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + "Z";
}

std::expected<void, ModsError> install_mod_blocking(const fs::path& game_folder, const ModsPaths& paths,
                                                    const ModEntry& entry, const ModVariant& variant, ModFiles& files) {
  const ModWorkPaths work = mod_work_paths(game_folder, paths);
  auto state = read_mods_state_for_update(paths.state_file);
  if (!state) return std::unexpected(std::move(state.error()));
  auto& installed = state->installations[game_package::path_compare_key(game_folder)];

  std::optional<ModsError> failure;
  BackupCleanup cleanup;
  if (installed.contains(entry.id)) {
    if (auto removed = remove_installed_mod(installed, entry.id, work, cleanup, files); !removed) {
      failure = std::move(removed.error());
    }
  }
  if (!failure) {
    if (auto applied = apply_mod_variant(installed, entry, variant, work, installed_at_now(), files); !applied) {
      failure = std::move(applied.error());
    }
  }
  auto written = write_mods_state(*state, paths.state_file, files);
  if (written) {
    // Also when nothing was removed: a roll-back may have kept backups it could not put back.
    cleanup.mod_id = entry.id;
    finish_backups(cleanup, installed, work, files);
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace quenmar::launcher::mods
