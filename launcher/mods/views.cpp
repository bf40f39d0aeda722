#include "quenmar/launcher/mods/views.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "quenmar/launcher/game_package/package_state.hpp"
#include "quenmar/launcher/game_package/results.hpp"
#include "quenmar/launcher/platform/relative_paths.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/security/unicode_text.hpp"

namespace quenmar::launcher::mods {
namespace {

namespace fs = std::filesystem;

bool ends_in_ini(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.size() - dot - 1 != 3) return false;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "ini";
}

shell::Json texts(const std::vector<std::string>& values) {
  shell::Json array = shell::Json::array();
  for (const std::string& value : values) array.push_back(security::lossy_utf8(value));
  return array;
}

}  // namespace

std::string_view mod_state_text(ModState state) {
  switch (state) {
    case ModState::NotInstalled: return "notInstalled";
    case ModState::Installed: return "installed";
    case ModState::Damaged: return "damaged";
    case ModState::Outdated: return "outdated";
  }
  return "notInstalled";
}

namespace {

// The digests the checks of installed files computed, each under the file's path and the status
// it had just before it was read: a file still so (same size, times, identity and last change,
// which every write and every change of its times moves) is not read again. Only a file whose
// last change was well before it was looked at is kept, so that a later change, however soon
// after the look, moves its change time; where the system gives no change time nothing is kept.
class CheckedFiles {
 public:
  std::optional<std::string> digest(const std::string& path, const security::FileStatus& status) {
    std::lock_guard lock(mutex_);
    auto found = files_.find(path);
    if (found == files_.end() || !same(found->second.status, status)) return std::nullopt;
    return found->second.sha256;
  }
  void keep(const std::string& path, const security::FileStatus& status, const std::string& sha256) {
    if (status.changed == 0) return;
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    constexpr std::int64_t kSettled = 1'000'000'000;  // ns
    if (now <= 0 || status.changed + kSettled > static_cast<std::uint64_t>(now)) return;
    std::lock_guard lock(mutex_);
    // Bounded: a folder's installed files are few, and the map starts over past this.
    constexpr std::size_t kMostFiles = 4096;
    if (files_.size() >= kMostFiles && !files_.contains(path)) files_.clear();
    files_[path] = Checked{status, sha256};
  }

 private:
  static bool same(const security::FileStatus& a, const security::FileStatus& b) {
    return a.changed != 0 && a.kind == b.kind && a.size == b.size && a.modified_unix_ms == b.modified_unix_ms &&
           a.identity == b.identity && a.changed == b.changed;
  }
  struct Checked {
    security::FileStatus status;
    std::string sha256;
  };
  std::mutex mutex_;
  std::map<std::string, Checked> files_;
};

CheckedFiles& checked_files() {
  static CheckedFiles files;
  return files;
}

}  // namespace

FileCheck check_installed_files(const InstalledMod& mod, const fs::path& game_folder) {
  FileCheck check;
  for (const InstalledFile& file : mod.files) {
    const fs::path path = join_relative_path(game_folder, file.path);
    auto opened = security::OpenFile::open(path);
    if (!opened) {
      (security::is_not_found_error(opened.error()) ? check.missing : check.changed).push_back(file.path);
      continue;
    }
    // The open file's status: of the very file read below.
    auto status = security::file_status(opened->fd());
    const std::string key = security::path_to_utf8(path);
    std::optional<std::string> digest;
    if (status) digest = checked_files().digest(key, *status);
    if (!digest) {
      auto hashed = security::hash_file_sha256(std::move(*opened));
      if (hashed) {
        if (status) checked_files().keep(key, *status, *hashed);
        digest = std::move(*hashed);
      }
    }
    if (!digest || *digest != file.sha256) check.changed.push_back(file.path);
  }
  return check;
}

ModView build_mod_view(const ModEntry& entry, const std::map<std::string, InstalledMod>* installed,
                       const fs::path* game_folder) {
  ModView view;
  view.id = entry.id;
  view.name = entry.name;
  view.category = entry.category;
  view.description = entry.description;
  view.conflicts = entry.conflicts;
  view.recommended_with = entry.recommended_with;
  view.retired = entry.retired;
  for (const ModVariant& variant : entry.variants) {
    std::uint64_t bytes = 0;
    for (const ModFile& file : variant.files) bytes += file.size;
    view.variants.push_back({variant.id, variant.name, variant.recommended, bytes});
  }
  if (installed == nullptr || game_folder == nullptr) return view;
  auto found = installed->find(entry.id);
  if (found == installed->end()) return view;
  const InstalledMod& mod = found->second;
  FileCheck check = check_installed_files(mod, *game_folder);
  const bool damaged = !check.missing.empty() ||
                       std::ranges::any_of(check.changed, [](const std::string& path) { return !ends_in_ini(path); });
  if (damaged) {
    view.state = ModState::Damaged;
  } else if (const ModVariant* variant = find_variant(entry, mod.variant)) {
    std::vector<std::pair<std::string, std::string>> recorded, listed;
    for (const InstalledFile& file : mod.files) recorded.emplace_back(file.path, file.sha256);
    for (const ModFile& file : variant->files) listed.emplace_back(file.path, file.sha256);
    std::ranges::sort(recorded);
    std::ranges::sort(listed);
    view.state = recorded == listed ? ModState::Installed : ModState::Outdated;
  } else {
    view.state = ModState::Installed;
  }
  view.installed_variant = mod.variant;
  view.changed_files = std::move(check.changed);
  view.missing_files = std::move(check.missing);
  return view;
}

std::vector<ModView> build_mod_views(const ModCatalog& catalog, const ModsState& state,
                                     const std::optional<fs::path>& game_folder) {
  const std::map<std::string, InstalledMod>* installed = nullptr;
  if (game_folder) installed = game_package::find_by_path_key(state.installations, *game_folder);
  std::vector<ModView> views;
  for (const ModEntry& entry : catalog.mods) {
    if (entry.retired && (installed == nullptr || !installed->contains(entry.id))) continue;
    views.push_back(build_mod_view(entry, installed, game_folder ? &*game_folder : nullptr));
  }
  return views;
}

ModsSnapshot build_mods_snapshot_blocking(const fs::path& state_file, const std::optional<fs::path>& game_folder,
                                          const ModCatalog& catalog, bool game_running) {
  const ModsState state = read_mods_state(state_file);
  return ModsSnapshot{game_folder, game_running, build_mod_views(catalog, state, game_folder)};
}

shell::Json mods_snapshot_response(const ModsSnapshot& snapshot) {
  shell::Json mods = shell::Json::array();
  for (const ModView& view : snapshot.mods) {
    shell::Json variants = shell::Json::array();
    for (const VariantView& variant : view.variants) {
      variants.push_back({{"id", variant.id},
                          {"name", variant.name},
                          {"recommended", variant.recommended},
                          {"downloadBytes", variant.download_bytes}});
    }
    shell::Json item = shell::Json::object();
    item["id"] = view.id;
    item["name"] = view.name;
    item["category"] = view.category;
    item["description"] = view.description;
    item["conflicts"] = texts(view.conflicts);
    item["recommendedWith"] = texts(view.recommended_with);
    item["variants"] = std::move(variants);
    item["retired"] = view.retired;
    item["state"] = std::string(mod_state_text(view.state));
    item["installedVariant"] =
        view.installed_variant ? shell::Json(security::lossy_utf8(*view.installed_variant)) : nullptr;
    item["changedFiles"] = texts(view.changed_files);
    item["missingFiles"] = texts(view.missing_files);
    mods.push_back(std::move(item));
  }
  shell::Json result = shell::Json::object();
  result["installation"] =
      snapshot.installation ? shell::Json(game_package::display_path(*snapshot.installation)) : nullptr;
  result["gameRunning"] = snapshot.game_running;
  result["mods"] = std::move(mods);
  return result;
}

}  // namespace quenmar::launcher::mods
