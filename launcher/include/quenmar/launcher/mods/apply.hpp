// Placing one catalogue variant into the game folder, all or nothing: every file gets a plan
// before anything is written, replaced game files are backed up first, and a failure while
// placing undoes what was placed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "quenmar/launcher/mods/catalog.hpp"
#include "quenmar/launcher/mods/error.hpp"
#include "quenmar/launcher/mods/files.hpp"
#include "quenmar/launcher/mods/state.hpp"
#include "quenmar/launcher/platform/ascii_case.hpp"

namespace quenmar::launcher::mods {

// The folders an install or a removal works with.
struct ModWorkPaths {
  std::filesystem::path game_dir;     // as configured
  std::filesystem::path objects_dir;  // mods-descargas/objetos: one file per content, named by its SHA-256
  std::filesystem::path backups_dir;  // mods-respaldos
};

ModWorkPaths mod_work_paths(const std::filesystem::path& game_dir, const ModsPaths& paths);

// Where the mod keeps its copy of the game file it replaced at `relative`.
std::filesystem::path backup_path(const ModWorkPaths& paths, std::string_view mod_id, std::string_view relative);

// MODS_FILE_IN_USE, MODS_ACCESS_DENIED or MODS_WRITE_FAILED with the game-relative path.
ModsError mod_error_from_io(const IoError& error, std::string_view relative);

// The file's SHA-256; a read failure becomes "no se pudo leer el archivo".
std::expected<std::string, IoError> hash_file_or_error(const std::filesystem::path& path,
                                                       ModFiles& files = system_mod_files());

// Told, once every file has its plan and before the first folder or file is made, the record
// the install will make (with the folders it will create); its error ends the install there.
using BeforePlacement = std::function<std::expected<void, ModsError>(const InstalledMod& planned)>;

// Places the variant and records it under the entry's id in `installed` (the folder's map),
// which is left unchanged on failure. The objects must be in the store already.
std::expected<void, ModsError> apply_mod_variant(std::map<std::string, InstalledMod>& installed, const ModEntry& entry,
                                                 const ModVariant& variant, const ModWorkPaths& paths,
                                                 const std::string& installed_at, ModFiles& files = system_mod_files(),
                                                 const BeforePlacement& before_placement = {});

// Game-relative paths name one file when they differ only in ASCII letter case.
inline bool same_path_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return platform::equal_ignoring_ascii_case(a, b);
}

}  // namespace quenmar::launcher::mods
