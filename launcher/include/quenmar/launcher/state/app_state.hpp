// The launcher's one shared state. Built once by the set-up hook, owned by the shell as
// managed state and handed by reference to every command. Every part that changes after
// start-up has a lock of its own whose poisoning maps to that part's error code.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "quenmar/launcher/state/account_session.hpp"
#include "quenmar/launcher/discord/presence.hpp"
#include "quenmar/launcher/logging/logging.hpp"
#include "quenmar/launcher/state/detections.hpp"
#include "quenmar/launcher/state/game_session.hpp"
#include "quenmar/launcher/state/guarded.hpp"
#include "quenmar/launcher/state/settings.hpp"
#include "quenmar/launcher/state/snapshot.hpp"
#include "quenmar/launcher/state/pending_update.hpp"
#include "quenmar/security/manifest.hpp"
#include "quenmar/security/scan_cache.hpp"
#include "quenmar/security/version_store.hpp"

namespace quenmar::shell {
class AppHandle;
}

namespace quenmar::launcher::state {

struct LoadError {
  std::string message;
};

class AppState {
 public:
  GuardedRw<LauncherSettings> settings{"SETTINGS_LOCK_FAILED"};
  GuardedRw<LauncherSnapshot> snapshot{"SNAPSHOT_LOCK_FAILED"};
  std::filesystem::path settings_path;
  std::filesystem::path scan_cache_path;
  std::filesystem::path manifest_state_path;
  Guarded<security::ScanCache> scan_cache{"SCAN_CACHE_LOCK_FAILED"};
  // How many times the scan cache was reset; read and changed under `scan_cache`'s lock.
  std::uint64_t scan_cache_resets = 0;
  Guarded<security::VersionStore> version_store{"MANIFEST_STORE_LOCK_FAILED"};
  GuardedRw<std::optional<security::SecurityManifest>> manifest{"MANIFEST_LOCK_FAILED"};
  Guarded<std::optional<GameSession>> game_session{"SECURITY_SESSION_LOCK_FAILED"};
  Guarded<std::optional<SessionStopFlag>> runtime_monitor{"RUNTIME_MONITOR_LOCK_FAILED"};
  GuardedRw<std::optional<security::SecurityPolicy>> security_policy{"SECURITY_POLICY_LOCK_FAILED"};
  Guarded<std::optional<updater::PendingUpdate>> pending_update{"UPDATE_STATE_LOCK_FAILED"};
  Guarded<std::vector<DetectionRecord>> detections{"DETECTION_LOCK_FAILED"};
  Guarded<std::optional<account::AccountSession>> account_session{"ACCOUNT_SESSION_LOCK_FAILED"};
  Guarded<std::optional<std::filesystem::path>> verified_installation{"PACKAGE_STATE_LOCK_FAILED"};
  logging::LoggingRecord logging;
  discord::PresenceSender presence;
  Guarded<std::monostate> settings_save_lock{"SETTINGS_LOCK_FAILED"};
  BusyFlag components_install_running;
  BusyFlag package_operation_running;
  // Reads scan-cache.json into `scan_cache` after start-up, holding the cache's lock until the
  // entries are in (see load). Last, so that it is joined before anything it fills goes away.
  std::jthread scan_cache_loader;

  // What the start-up asks the game package code when it decides the game folder (the state
  // knows nothing of the package's files): whether paquete-juego.json in the data folder
  // names a folder as installed by the launcher, whether an install or repair that did not
  // finish was working on a folder, and the folder the community's own installer put the game in.
  struct PackageLookups {
    std::function<bool(const std::filesystem::path& package_state_file, const std::filesystem::path& folder)>
        is_listed_by_package_state;
    std::function<std::optional<std::filesystem::path>()> detect_community_game_folder;
    std::function<bool(const std::filesystem::path& folder)> holds_unfinished_package_run;
  };

  // Builds the state from the per-user files (see app_state.cpp for the order of the steps).
  static std::expected<std::shared_ptr<AppState>, LoadError> load(const shell::AppHandle& app,
                                                                  logging::LoggingRecord logging,
                                                                  const PackageLookups& package);
};

// The game folder the launcher works with, decided once per start. `is_listed_by_package_state`
// tells whether paquete-juego.json names a folder as installed by the launcher;
// `holds_unfinished_package_run` whether an install or repair that did not finish was working
// on it (when not given, none did).
struct InstallationInputs {
  std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)> validate;
  std::function<bool(const std::filesystem::path&)> is_existing_directory;
  std::function<bool(const std::filesystem::path&)> is_listed_by_package_state;
  std::function<std::optional<std::filesystem::path>()> detect_community_game_folder;
  std::function<bool(const std::filesystem::path&)> holds_unfinished_package_run;
};
std::optional<std::filesystem::path> resolve_installation(const std::optional<std::filesystem::path>& configured,
                                                          const InstallationInputs& inputs);

// Start-up's removal of what killed atomic writes left in the roaming and local data folders
// (and the local verification caches' folder): our temporary names only, older than a minute.
// An empty path is skipped.
void remove_stale_state_temporaries(const std::filesystem::path& roaming_dir, const std::filesystem::path& local_dir);

// After a mod or the game package changed the game folder: the folder no longer counts as
// verified and the security state is unknown (its manifest version and last scan stay), so the
// next launch waits for a new package status check. A poisoned lock skips its part.
void invalidate_game_verification(AppState& state);

}  // namespace quenmar::launcher::state
