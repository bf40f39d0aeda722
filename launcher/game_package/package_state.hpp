// What the launcher remembers of the game folders it installed (paquete-juego.json), as far
// as start-up needs it, and the folder key by which game folders are compared.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace quenmar::launcher::game_package {

// The folder key: '/' turned into '\', a leading "\\?\" and every trailing '\' removed, the
// whole text lower-cased by the full Unicode mapping. Equal keys name the same game folder.
std::string path_compare_key(const std::filesystem::path& path);

// The folder keys listed under `installations` in the package state file; empty when the
// file is missing, unreadable or not a valid state.
std::set<std::string> installed_folder_keys(const std::filesystem::path& state_file);

}  // namespace quenmar::launcher::game_package
