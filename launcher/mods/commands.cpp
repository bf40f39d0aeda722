#include "quenmar/launcher/mods/commands.hpp"

#include <future>
#include <memory>

#include "quenmar/launcher/mods/catalog.hpp"
#include "quenmar/launcher/mods/views.hpp"
#include "quenmar/launcher/platform/processes.hpp"
#include "quenmar/launcher/state/app_state.hpp"

namespace quenmar::launcher::mods {

std::expected<ModsPaths, ModsError> mods_paths(shell::AppHandle& app, const state::AppState& state) {
  auto local = app.app_local_data_dir();
  if (!local) return std::unexpected(ModsError{ModsErrorKind::ConfigurationInvalid, {}});
  return mods_paths(state.settings_path, *local);
}

std::expected<std::filesystem::path, ModsError> mods_installation(const state::AppState& state) {
  std::optional<std::filesystem::path> installation;
  {
    auto settings = state.settings.read();
    if (!settings) return std::unexpected(ModsError{ModsErrorKind::ConfigurationInvalid, {}});
    installation = (*settings)->installation;
  }
  if (!installation) return std::unexpected(ModsError{ModsErrorKind::GameNotFound, {}});
  return *installation;
}

namespace {

std::expected<ModsSnapshot, ModsError> build_mods_snapshot(shell::AppHandle& app, state::AppState& state,
                                                           const std::optional<std::filesystem::path>& game_folder,
                                                           const ModsPaths& paths) {
  const auto& catalog = mod_catalog();
  if (!catalog) return std::unexpected(ModsError{ModsErrorKind::ConfigurationInvalid, {}});
  const bool running = game_folder && platform::is_game_running(state.game_session, *game_folder);
  auto promise = std::make_shared<std::promise<ModsSnapshot>>();
  auto answer = promise->get_future();
  app.spawn_blocking([promise, state_file = paths.state_file, game_folder, &catalog = *catalog, running] {
    try {
      promise->set_value(build_mods_snapshot_blocking(state_file, game_folder, catalog, running));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return answer.get();
  } catch (...) {
    return std::unexpected(ModsError{ModsErrorKind::ConfigurationInvalid, {}});
  }
}

}  // namespace

std::expected<shell::Json, std::string> get_mods(shell::AppHandle& app, state::AppState& state) {
  auto paths = mods_paths(app, state);
  if (!paths) return std::unexpected(mods_error_text(paths.error()));
  std::optional<std::filesystem::path> game_folder;
  if (auto installation = mods_installation(state)) game_folder = std::move(*installation);
  auto snapshot = build_mods_snapshot(app, state, game_folder, *paths);
  if (!snapshot) return std::unexpected(mods_error_text(snapshot.error()));
  return mods_snapshot_response(*snapshot);
}

}  // namespace quenmar::launcher::mods
