#include "quenmar/launcher/game_package/detect.hpp"

namespace quenmar::launcher::game_package {

std::optional<std::filesystem::path> detect_community_game_folder() {
  // The registry and well-known-folder search comes with the game package commands; until
  // then nothing is detected and a player chooses the folder.
  return std::nullopt;
}

}  // namespace quenmar::launcher::game_package
