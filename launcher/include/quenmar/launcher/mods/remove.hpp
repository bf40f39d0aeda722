// Taking an installed mod out of a game folder: the files it wrote are deleted, the game files
// it replaced come back from their backups, the folders it created go when empty, and its record
// leaves the folder's map.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quenmar/launcher/mods/apply.hpp"
#include "quenmar/launcher/mods/error.hpp"
#include "quenmar/launcher/mods/files.hpp"
#include "quenmar/launcher/mods/state.hpp"

namespace quenmar::launcher::mods {

// The mod's recorded paths, each list in the recorded order.
struct RemovalOutcome {
  std::vector<std::string> modified;        // written by the mod, changed since, deleted all the same
  std::vector<std::string> missing;         // written by the mod, gone at removal
  std::vector<std::string> restored;        // the replaced game file is back
  std::vector<std::string> restore_failed;  // its backup could not be read, checked or written back
};

// The backups a removal has put back into the game folder. They are deleted only once the state
// file that no longer names them has been written (`finish_backups`); a backup that was not put
// back is never deleted.
struct BackupCleanup {
  std::string mod_id;                 // empty: nothing to do
  std::vector<std::string> restored;  // the game-relative paths whose backups went back
};

// write_mods_state through the mods' file calls.
std::expected<void, ModsError> write_mods_state(const ModsState& state, const std::filesystem::path& state_file,
                                                ModFiles& files);

// Whether a record read from the state file names only paths inside the game folder and the
// backups folder: the mod id and every file and folder must be safe game-relative paths.
bool is_safe_installed_record(const std::string& mod_id, const InstalledMod& mod);

// Removes `mod_id` from `installed` (the folder's map) and undoes its install. On an error with
// a file's path the mod stays recorded with that file and those after it, so a later call
// carries on. A record naming unsafe paths is refused whole with
// MODS_WRITE_FAILED:mods-instalados.json before anything is touched.
std::expected<RemovalOutcome, ModsError> remove_installed_mod(std::map<std::string, InstalledMod>& installed,
                                                              const std::string& mod_id, const ModWorkPaths& paths,
                                                              BackupCleanup& cleanup,
                                                              ModFiles& files = system_mod_files());

// After the state holding `installed` has been written: deletes the backups that went back
// (unless the mod's current record needs one at that path again) and the folders left empty.
// When the mod is no longer recorded and backups that could not be put back remain, its backup
// folder is moved aside under a name no mod uses ("<id>.sin-restaurar-N"), so that a later
// install of the mod cannot write over them.
void finish_backups(const BackupCleanup& cleanup, const std::map<std::string, InstalledMod>& installed,
                    const ModWorkPaths& paths, ModFiles& files = system_mod_files());

// Removes the created folders that are empty, innermost first; failures are ignored.
void remove_created_folders(const ModWorkPaths& paths, const std::vector<std::string>& created_dirs,
                            ModFiles& files = system_mod_files());

// The removal as one operation on `state`: noted in the pending file first (when the mod is
// recorded), the mod removed from the folder's map, the state file written whatever that gave,
// the backups tidied, and the pending file cleared. Blocking.
std::expected<RemovalOutcome, ModsError> uninstall_from_state(ModsState& state, const ModsPaths& paths,
                                                              const std::filesystem::path& game_folder,
                                                              const std::string& mod_id,
                                                              ModFiles& files = system_mod_files());

// Finishes what a killed launcher left (recover_pending_operation), reads the state and removes
// the mod with uninstall_from_state. A removal of the same mod that the recovery has just
// finished counts as this one, with empty lists. Blocking.
std::expected<RemovalOutcome, ModsError> uninstall_mod_blocking(const ModsPaths& paths,
                                                                const std::filesystem::path& game_folder,
                                                                const std::string& mod_id,
                                                                ModFiles& files = system_mod_files());

}  // namespace quenmar::launcher::mods
