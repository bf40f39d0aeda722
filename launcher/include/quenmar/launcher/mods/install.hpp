// The blocking body of a mod install and the checks before it.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quenmar/launcher/mods/catalog.hpp"
#include "quenmar/launcher/mods/error.hpp"
#include "quenmar/launcher/mods/files.hpp"
#include "quenmar/launcher/mods/state.hpp"

namespace quenmar::launcher::mods {

// The installed mods of the folder that conflict with `entry` (either side's list is enough),
// each once, by ascending id. The entry itself and ids the catalogue does not list never do.
std::vector<const ModEntry*> find_mod_conflicts(const ModCatalog& catalog,
                                                const std::map<std::string, InstalledMod>& installed,
                                                const ModEntry& entry);

// "MODS_CONFLICT:" with the names joined by ", ".
ModsError conflict_error(const std::vector<const ModEntry*>& conflicts);

// The PC's UTC time in RFC 3339, nanoseconds only when there are any; empty when it cannot be
// written.
std::string installed_at_now();

// Removes an earlier install of the mod, places the variant, and writes the state file whatever
// they gave. Blocking. The objects must be in the store.
std::expected<void, ModsError> install_mod_blocking(const std::filesystem::path& game_folder, const ModsPaths& paths,
                                                    const ModEntry& entry, const ModVariant& variant,
                                                    ModFiles& files = system_mod_files());

}  // namespace quenmar::launcher::mods
