// Finding an existing game folder on this PC.
#pragma once

#include <filesystem>
#include <optional>

namespace quenmar::launcher::game_package {

// The first detected game folder that holds a community plug-in file, or none. Never fails.
std::optional<std::filesystem::path> detect_community_game_folder();

}  // namespace quenmar::launcher::game_package
