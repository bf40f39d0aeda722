#include "quenmar/launcher/mods/commands.hpp"

#include <future>
#include <memory>

#include "quenmar/launcher/api/endpoints.hpp"
#include "quenmar/launcher/components/blocking.hpp"
#include "quenmar/launcher/game_package/package_state.hpp"
#include "quenmar/launcher/game_package/results.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/mods/catalog.hpp"
#include "quenmar/launcher/mods/download.hpp"
#include "quenmar/launcher/mods/install.hpp"
#include "quenmar/launcher/mods/pending.hpp"
#include "quenmar/launcher/platform/file_calls.hpp"
#include "quenmar/launcher/platform/processes.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/launcher/version.hpp"
#include "quenmar/security/file_system.hpp"
#include "quenmar/security/unicode_text.hpp"

namespace quenmar::launcher::mods {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quenmar_launcher::commands::mods";

components::BlockingPool pool_of(shell::AppHandle& app) {
  return [&app](std::function<void()> work) { app.spawn_blocking(std::move(work)); };
}

shell::Json texts(const std::vector<std::string>& values) {
  shell::Json array = shell::Json::array();
  for (const std::string& value : values) array.push_back(security::lossy_utf8(value));
  return array;
}

bool game_running(state::AppState& state, const fs::path& folder, platform::Look look = platform::Look::Now) {
  return platform::is_game_running(state::game_session_active(state.game_session), folder,
                                   platform::system_process_table(), look);
}

// Everything of the install after the busy flag; each error it gives is logged by the caller.
std::expected<ModsSnapshot, ModsError> install_body(shell::AppHandle& app, state::AppState& state,
                                                    const std::string& mod_id, const std::string& variant_id) {
  const auto& catalog = mod_catalog();
  if (!catalog) return std::unexpected(ModsError{ModsErrorKind::ConfigurationInvalid, {}});
  const ModEntry* entry = find_mod(*catalog, mod_id);
  if (entry == nullptr || entry->retired) return std::unexpected(ModsError{ModsErrorKind::Unknown, {}});
  const ModVariant* variant = find_variant(*entry, variant_id);
  if (variant == nullptr) return std::unexpected(ModsError{ModsErrorKind::Unknown, {}});
  auto folder = mods_installation(state);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (game_running(state, *folder)) return std::unexpected(ModsError{ModsErrorKind::GameRunning, {}});
  auto paths = mods_paths(app, state);
  if (!paths) return std::unexpected(std::move(paths.error()));

  {
    const ModsState current = read_mods_state(paths->state_file);
    if (const auto* installed = game_package::find_by_path_key(current.installations, *folder)) {
      auto conflicts = find_mod_conflicts(*catalog, *installed, *entry);
      if (!conflicts.empty()) return std::unexpected(conflict_error(conflicts));
    }
  }
  logging::info(kLogTarget, "installing mod", {{"mod_id", mod_id}, {"variant_id", variant_id}});

  // The downloads folder is ours alone, held open from here on: a link at its name goes (never
  // what it leads to), a folder of our own takes its place, and the objects are stored, read and
  // cleared in that folder whatever is put at its name meanwhile.
  using security::OwnFolder;
  auto opened = OwnFolder::open(paths->downloads_dir, OwnFolder::Missing::Create, OwnFolder::AtLink::Remove);
  if (!opened) return std::unexpected(ModsError{ModsErrorKind::WriteFailed, "mods-descargas"});
  std::optional<OwnFolder> downloads(std::move(*opened));
  ModsPaths held = *paths;
  held.downloads_dir = downloads->here();
  const components::BlockingPool pool = pool_of(app);
  const auto jobs = plan_mod_downloads(variant->files);
  auto remaining = components::run_blocking<std::vector<components::CatalogFile>>(
      pool, [&jobs, dir = held.downloads_dir] { return skip_cached_objects(jobs, dir); });
  if (!remaining) return std::unexpected(ModsError{ModsErrorKind::DownloadFailed, {}});
  if (!remaining->empty()) {
    auto client = api::new_download_client(api::mods_base_url(), kLauncherVersion);
    if (!client) return std::unexpected(ModsError{ModsErrorKind::ConfigurationInvalid, {}});
    const ModsProgressEmitter emit = [&app](const ModsProgress& progress) {
      app.emit(std::string(kModsProgressEvent), to_json(progress));
    };
    if (auto stored = download_mod_objects(*client, *remaining, held.downloads_dir, *entry, emit); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
  }

  using Installed = std::expected<void, ModsError>;
  auto installed =
      components::run_blocking<Installed>(pool, [&] { return install_mod_blocking(*folder, held, *entry, *variant); });
  if (!installed) return std::unexpected(ModsError{ModsErrorKind::WriteFailed, {}});
  if (!*installed) return std::unexpected(std::move(installed->error()));

  // Emptied through the open folder; then the empty folder goes by its name (a link put there
  // meanwhile is not a folder, and stays).
  (void)downloads->clear();
  downloads.reset();
  (void)platform::remove_empty_folder(paths->downloads_dir);
  invalidate_game_verification(state);
  logging::info(kLogTarget, "mod installed", {{"mod_id", mod_id}, {"variant_id", variant_id}});
  return build_mods_snapshot(state, *folder, *paths);
}

}  // namespace

std::expected<ModsPaths, ModsError> mods_paths(shell::AppHandle& app, const state::AppState& state) {
  auto local = app.app_local_data_dir();
  if (!local) return std::unexpected(ModsError{ModsErrorKind::ConfigurationInvalid, {}});
  return mods_paths(state.settings_path, *local);
}

std::expected<fs::path, ModsError> mods_installation(const state::AppState& state) {
  std::optional<fs::path> installation;
  {
    auto settings = state.settings.read();
    if (!settings) return std::unexpected(ModsError{ModsErrorKind::ConfigurationInvalid, {}});
    installation = (*settings)->installation;
  }
  if (!installation) return std::unexpected(ModsError{ModsErrorKind::GameNotFound, {}});
  return *installation;
}

std::expected<ModsSnapshot, ModsError> build_mods_snapshot(state::AppState& state,
                                                           const std::optional<fs::path>& game_folder,
                                                           const ModsPaths& paths) {
  const auto& catalog = mod_catalog();
  if (!catalog) return std::unexpected(ModsError{ModsErrorKind::ConfigurationInvalid, {}});
  // What the snapshot shows; whatever changes the folder looks again first.
  const bool running = game_folder && game_running(state, *game_folder, platform::Look::KeptWhileUnchanged);
  // Made on the calling task's thread, which would only wait for the blocking pool to make it.
  try {
    return build_mods_snapshot_blocking(paths.state_file, game_folder, *catalog, running);
  } catch (...) {
    return std::unexpected(ModsError{ModsErrorKind::ConfigurationInvalid, {}});
  }
}

shell::Json uninstall_result_response(const UninstallResult& result) {
  shell::Json out = shell::Json::object();
  out["snapshot"] = mods_snapshot_response(result.snapshot);
  out["modified"] = texts(result.outcome.modified);
  out["missing"] = texts(result.outcome.missing);
  out["restored"] = texts(result.outcome.restored);
  out["restoreFailed"] = texts(result.outcome.restore_failed);
  return out;
}

std::expected<UninstallResult, ModsError> uninstall_mod_task(shell::AppHandle& app, state::AppState& state,
                                                             const std::string& mod_id) {
  auto folder = mods_installation(state);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (game_running(state, *folder)) return std::unexpected(ModsError{ModsErrorKind::GameRunning, {}});
  auto paths = mods_paths(app, state);
  if (!paths) return std::unexpected(std::move(paths.error()));

  using Removed = std::expected<RemovalOutcome, ModsError>;
  auto removed =
      components::run_blocking<Removed>(pool_of(app), [&] { return uninstall_mod_blocking(*paths, *folder, mod_id); });
  if (!removed) return std::unexpected(ModsError{ModsErrorKind::WriteFailed, {}});
  if (!*removed) return std::unexpected(std::move(removed->error()));

  invalidate_game_verification(state);
  logging::info(kLogTarget, "mod uninstalled",
                {{"mod_id", mod_id},
                 {"modified", static_cast<std::uint64_t>((*removed)->modified.size())},
                 {"restore_failed", static_cast<std::uint64_t>((*removed)->restore_failed.size())}});
  auto snapshot = build_mods_snapshot(state, *folder, *paths);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return UninstallResult{std::move(*snapshot), std::move(**removed)};
}

std::expected<shell::Json, std::string> get_mods(shell::AppHandle& app, state::AppState& state) {
  auto paths = mods_paths(app, state);
  if (!paths) return std::unexpected(mods_error_text(paths.error()));
  std::optional<fs::path> game_folder;
  if (auto installation = mods_installation(state)) game_folder = std::move(*installation);
  auto snapshot = build_mods_snapshot(state, game_folder, *paths);
  if (!snapshot) return std::unexpected(mods_error_text(snapshot.error()));
  return mods_snapshot_response(*snapshot);
}

std::expected<shell::Json, std::string> install_mod(shell::AppHandle& app, state::AppState& state,
                                                    const std::string& mod_id, const std::string& variant_id) {
  auto hold = state.package_operation_running.try_take();
  if (!hold) return std::unexpected(mods_error_text({ModsErrorKind::Busy, {}}));
  auto snapshot = install_body(app, state, mod_id, variant_id);
  if (!snapshot) {
    const std::string text = mods_error_text(snapshot.error());
    logging::warn(kLogTarget, "mod install failed", {{"error", text}, {"mod_id", mod_id}});
    return std::unexpected(text);
  }
  return mods_snapshot_response(*snapshot);
}

std::expected<shell::Json, std::string> uninstall_mod(shell::AppHandle& app, state::AppState& state,
                                                      const std::string& mod_id) {
  auto hold = state.package_operation_running.try_take();
  if (!hold) return std::unexpected(mods_error_text({ModsErrorKind::Busy, {}}));
  auto result = uninstall_mod_task(app, state, mod_id);
  if (!result) {
    const std::string text = mods_error_text(result.error());
    logging::warn(kLogTarget, "mod uninstall failed", {{"error", text}, {"mod_id", mod_id}});
    return std::unexpected(text);
  }
  return uninstall_result_response(*result);
}

void remove_retired_mods(shell::AppHandle& app, state::AppState& state) {
  const auto& catalog = mod_catalog();
  if (!catalog) return;
  auto folder = mods_installation(state);
  if (!folder) return;
  auto paths = mods_paths(app, state);
  if (!paths) return;
  std::vector<std::string> retired;
  {
    const ModsState current = read_mods_state(paths->state_file);
    const auto* installed = game_package::find_by_path_key(current.installations, *folder);
    if (installed == nullptr) return;
    retired = game_package::retired_installed_mods(*installed, std::span<const ModEntry>(catalog->mods));
  }
  if (retired.empty() || game_running(state, *folder)) return;
  auto hold = state.package_operation_running.try_take();
  if (!hold) return;
  for (const std::string& id : retired) {
    if (auto removed = uninstall_mod_task(app, state, id)) {
      logging::info(kLogTarget, "retired mod removed", {{"mod_id", id}});
    } else {
      logging::warn(kLogTarget, "retired mod could not be removed",
                    {{"error", mods_error_text(removed.error())}, {"mod_id", id}});
    }
  }
}

void recover_interrupted_operation(shell::AppHandle& app, state::AppState& state) {
  auto hold = state.package_operation_running.try_take();
  if (!hold) return;
  auto paths = mods_paths(app, state);
  if (!paths) return;
  // Carried on only in the configured installation: with none, the file waits.
  auto folder = mods_installation(state);
  if (!folder) return;
  auto recovered = recover_pending_operation(*folder, *paths);
  if (!recovered) {
    logging::warn(kLogTarget, "interrupted mod operation could not be finished",
                  {{"error", mods_error_text(recovered.error())}});
  } else if (*recovered) {
    const bool install = (*recovered)->kind == PendingOperation::Kind::Install;
    logging::info(kLogTarget, install ? "interrupted mod install undone" : "interrupted mod removal finished",
                  {{"mod_id", (*recovered)->mod_id}});
    invalidate_game_verification(state);
  }
}

game_package::ModsHooks package_hooks() {
  game_package::ModsHooks hooks;
  hooks.remove_retired_mods = [](shell::AppHandle& app, state::AppState& state) { remove_retired_mods(app, state); };
  hooks.installed_mods = [](const fs::path& state_file, const fs::path& folder) {
    const ModsState current = read_mods_state(state_file);
    std::vector<game_package::InstalledModView> installed;
    if (const auto* mods = game_package::find_by_path_key(current.installations, folder)) {
      for (const auto& [id, mod] : *mods) {
        game_package::InstalledModView view{id, mod.variant, {}};
        for (const InstalledFile& file : mod.files) view.files.push_back({file.path, file.sha256});
        installed.push_back(std::move(view));
      }
    }
    const auto& catalog = mod_catalog();
    if (!catalog) return game_package::mod_file_hashes(installed, nullptr);
    static const std::vector<game_package::CatalogModView> views = [&] {
      std::vector<game_package::CatalogModView> out;
      for (const ModEntry& entry : catalog->mods) {
        game_package::CatalogModView view{entry.id, {}};
        for (const ModVariant& variant : entry.variants) {
          game_package::CatalogModView::Variant v{variant.id, {}};
          for (const ModFile& file : variant.files) v.files.push_back({file.path, file.sha256});
          view.variants.push_back(std::move(v));
        }
        out.push_back(std::move(view));
      }
      return out;
    }();
    return game_package::mod_file_hashes(installed, &views);
  };
  return hooks;
}

}  // namespace quenmar::launcher::mods
