// The page's mods commands.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quenmar/launcher/mods/error.hpp"
#include "quenmar/launcher/mods/state.hpp"
#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::mods {

// The mods locations of this application: beside settings.json and in the local data folder.
std::expected<ModsPaths, ModsError> mods_paths(shell::AppHandle& app, const state::AppState& state);

// The configured game folder, as stored.
std::expected<std::filesystem::path, ModsError> mods_installation(const state::AppState& state);

// The mods snapshot for the configured game folder as the page's JSON, or the error text.
std::expected<shell::Json, std::string> get_mods(shell::AppHandle& app, state::AppState& state);

}  // namespace quenmar::launcher::mods
