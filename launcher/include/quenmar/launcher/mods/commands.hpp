// The page's mods commands, and what the game package code asks of the mods.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "quenmar/launcher/game_package/mods_hooks.hpp"
#include "quenmar/launcher/mods/error.hpp"
#include "quenmar/launcher/mods/remove.hpp"
#include "quenmar/launcher/mods/state.hpp"
#include "quenmar/launcher/mods/views.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::mods {

// The mods locations of this application: beside settings.json and in the local data folder.
std::expected<ModsPaths, ModsError> mods_paths(shell::AppHandle& app, const state::AppState& state);

// The configured game folder, as stored.
std::expected<std::filesystem::path, ModsError> mods_installation(const state::AppState& state);

// The snapshot for the folder (or none), built on the calling thread.
std::expected<ModsSnapshot, ModsError> build_mods_snapshot(state::AppState& state,
                                                           const std::optional<std::filesystem::path>& game_folder,
                                                           const ModsPaths& paths);

using state::invalidate_game_verification;

struct UninstallResult {
  ModsSnapshot snapshot;
  RemovalOutcome outcome;
};
shell::Json uninstall_result_response(const UninstallResult& result);

// The removal of one mod from the configured folder. The caller holds the game-folder flag.
std::expected<UninstallResult, ModsError> uninstall_mod_task(shell::AppHandle& app, state::AppState& state,
                                                             const std::string& mod_id);

// The mods snapshot for the configured game folder as the page's JSON, or the error text.
std::expected<shell::Json, std::string> get_mods(shell::AppHandle& app, state::AppState& state);
std::expected<shell::Json, std::string> install_mod(shell::AppHandle& app, state::AppState& state,
                                                    const std::string& mod_id, const std::string& variant_id);
std::expected<shell::Json, std::string> uninstall_mod(shell::AppHandle& app, state::AppState& state,
                                                      const std::string& mod_id);

// Removes the installed mods the catalogue has retired from the configured folder, when the
// catalogue is valid, the game is not running and the game-folder flag is free; else nothing.
void remove_retired_mods(shell::AppHandle& app, state::AppState& state);

// Finishes or undoes the mod install or removal a killed launcher left in the game folder. Run
// at start-up, before the page can send a command; the mods commands do the same first.
void recover_interrupted_operation(shell::AppHandle& app, state::AppState& state);

// The two services the game package code takes from the mods (handed in at start-up).
game_package::ModsHooks package_hooks();

}  // namespace quenmar::launcher::mods
