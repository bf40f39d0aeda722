// Finding an existing game folder on this PC: the SA-MP client's registry values, the usual
// install folders under the program folders and the user's folder, and the folder a new install
// would use. Only reads; never fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/launcher/platform/registry.hpp"

namespace quenmar::shell {
class AppHandle;
}

namespace quenmar::launcher::game_package {

// Where the detection looks besides the environment.
struct DetectionSources {
  const platform::Registry* registry = nullptr;  // none: no registry values
  // The launcher's own folders: a folder that holds one is never offered as a game folder.
  std::vector<std::filesystem::path> launcher_folders;
};

// The sources of this session: the registry (its file, where it is one) and the launcher's folders.
struct SystemDetectionSources {
  explicit SystemDetectionSources(const shell::AppHandle& app);
  platform::Registry registry;
  DetectionSources sources;
};

// A Windows path text ("C:\Program Files", "D:/Games") as the folder standing for it on this
// machine, under the Windows root; any other text as it is.
std::filesystem::path host_path(std::string_view text);

// The game folders found, each in canonical form, ordered by path, without duplicates.
std::vector<std::filesystem::path> detect_game_folder(const DetectionSources& sources);

// The first of them that holds a community plug-in file, or none.
std::optional<std::filesystem::path> detect_community_game_folder(const DetectionSources& sources);

}  // namespace quenmar::launcher::game_package
