#include "quenmar/launcher/state/app_state.hpp"

#include "quenmar/security/file_services.hpp"
#include "quenmar/security/file_system.hpp"

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "quenmar/security/installation.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::state {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_installation(const std::optional<fs::path>& configured,
                                             const InstallationInputs& inputs) {
  if (configured) {
    auto checked = inputs.validate(*configured);
    if (checked) return *checked;
    bool existing_directory = inputs.is_existing_directory(*configured);
    // A folder the launcher installed itself stays as configured, broken or not: the package
    // status check and repair deal with what is wrong in it. So does one an install or repair
    // was working on when it failed or was cut off: that run may have moved the player's
    // samp.dll aside, and only the next repair puts the package's in its place.
    if (existing_directory && inputs.is_listed_by_package_state(*configured)) return *configured;
    if (existing_directory && inputs.holds_unfinished_package_run && inputs.holds_unfinished_package_run(*configured)) {
      return *configured;
    }
    if (existing_directory) return std::nullopt;
    // The configured folder is gone: look for one as if none were configured.
  }
  auto candidate = inputs.detect_community_game_folder();
  if (!candidate) return std::nullopt;
  auto checked = inputs.validate(*candidate);
  if (!checked) return std::nullopt;
  return *checked;
}

void remove_stale_state_temporaries(const fs::path& roaming_dir, const fs::path& local_dir) {
  // Temporary files of atomic writes that a killed process left behind are removed; only our
  // own name form, only in the folders we write state into, only when older than a minute.
  // The two data folders are where the system puts them, a link there included (our state is
  // written through it all the same); a folder of ours inside them that is a link is not
  // entered, as its files are not ours.
  auto clear_root = [](const fs::path& root) -> std::optional<fs::path> {
    if (root.empty()) return std::nullopt;
    auto resolved = security::final_path(root);
    if (!resolved) return std::nullopt;
    const fs::path folder = security::without_verbatim_prefix(*resolved);
    (void)security::remove_stale_temporaries(folder);
    return folder;
  };
  // Roaming: the settings, caches, package, mods and version records. Local: the registry
  // stand-in and the page's stores; below it, the verification caches.
  (void)clear_root(roaming_dir);
  if (auto local = clear_root(local_dir)) (void)security::remove_stale_temporaries(*local / "verificacion");
}

std::expected<std::shared_ptr<AppState>, LoadError> AppState::load(const shell::AppHandle& app,
                                                                   logging::LoggingRecord logging_record,
                                                                   const PackageLookups& package) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return std::unexpected(LoadError{data_dir.error().message});
  std::error_code ec;
  fs::create_directories(*data_dir, ec);
  if (ec) return std::unexpected(LoadError{"failed to create data folder " + data_dir->string() + ": " + ec.message()});

  remove_stale_state_temporaries(*data_dir, app.app_local_data_dir().value_or(fs::path()));

  auto state = std::make_shared<AppState>();
  state->settings_path = *data_dir / "settings.json";
  state->scan_cache_path = *data_dir / "scan-cache.json";
  state->manifest_state_path = *data_dir / "manifest-state.json";

  // The version store is the anti-downgrade floor: losing it silently would let an older
  // manifest back in, so a store that cannot be read stops start-up.
  auto store = security::load_version_store(state->manifest_state_path);
  if (!store) return std::unexpected(LoadError{store.error().to_string()});

  LauncherSettings settings = read_settings(state->settings_path);
  if (settings.nickname.empty()) settings.nickname = "Player";

  fs::path package_state_file = *data_dir / "paquete-juego.json";
  InstallationInputs inputs{
      .validate = [](const fs::path& folder) -> std::expected<fs::path, std::string> {
        auto checked = security::validate_game_installation(folder);
        if (!checked) return std::unexpected(checked.error().to_string());
        return checked->root;
      },
      .is_existing_directory =
          [](const fs::path& folder) {
            std::error_code error;
            return fs::is_directory(folder, error);
          },
      .is_listed_by_package_state =
          [&package, package_state_file](const fs::path& folder) {
            return package.is_listed_by_package_state(package_state_file, folder);
          },
      .detect_community_game_folder = [&package] { return package.detect_community_game_folder(); },
      .holds_unfinished_package_run = package.holds_unfinished_package_run,
  };
  settings.installation = resolve_installation(settings.installation, inputs);

  LauncherSnapshot snapshot = initial_snapshot(settings);

  const auto presence_mode =
      settings.preferences.discord_presence ? discord::PresenceMode::InLauncher : discord::PresenceMode::Off;
  {
    auto guard = state->settings.write();
    **guard = std::move(settings);
  }
  {
    auto guard = state->snapshot.write();
    **guard = std::move(snapshot);
  }
  // A large scan cache takes long to read, and nothing needs it before the first scan: a thread
  // of its own reads it while the launcher starts answering. It holds the cache's lock from
  // before this returns until the entries are in, so a scan or a reset that comes first waits
  // for them. An unreadable scan cache only costs a full rehash: start empty and leave the
  // file alone. (A mutex and condition rather than std::latch: the MinGW runtime's atomic
  // waits, which std::latch stands on there, can miss the wake-up and hang the start.)
  struct Handover {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
  } handover;
  state->scan_cache_loader = std::jthread([cache_state = state.get(), &handover] {
    auto guard = cache_state->scan_cache.lock();
    {
      // Notified under the lock: once the waiter sees the flag, `handover` is gone.
      std::lock_guard lock(handover.mutex);
      handover.holding = true;
      handover.changed.notify_one();
    }
    if (!guard) return;
    try {
      auto cache = security::load_scan_cache(cache_state->scan_cache_path);
      **guard = cache ? std::move(*cache) : security::ScanCache{};
    } catch (...) {
      **guard = security::ScanCache{};
    }
  });
  {
    std::unique_lock lock(handover.mutex);
    handover.changed.wait(lock, [&handover] { return handover.holding; });
  }
  {
    auto guard = state->version_store.lock();
    **guard = std::move(*store);
  }
  state->logging = std::move(logging_record);
  state->presence = discord::start_discord_presence(presence_mode, discord::presence_clock_now());
  return state;
}

void invalidate_game_verification(AppState& state) {
  if (auto guard = state.snapshot.write()) {
    auto& security = (**guard).security;
    security.state = "unknown";
    security.detection.reset();
  }
  if (auto guard = state.verified_installation.lock()) **guard = std::nullopt;
}

}  // namespace quenmar::launcher::state
