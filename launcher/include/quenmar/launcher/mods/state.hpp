// The installed-mods state file, mods-instalados.json: per game folder, which mods the launcher
// installed there and what each install did to each file.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/launcher/mods/error.hpp"

namespace quenmar::launcher::mods {

struct InstalledFile {
  std::string path;                          // game-relative, '/'-separated, as the catalogue gives it
  std::string sha256;                        // the content the mod put there
  bool owned = false;                        // the install wrote it (false: identical content was already in place)
  std::optional<std::string> backup_sha256;  // the replaced content, backed up
  friend bool operator==(const InstalledFile&, const InstalledFile&) = default;
};

struct InstalledMod {
  std::string variant;
  std::vector<InstalledFile> files;
  std::vector<std::string> created_dirs;  // outermost first
  std::string installed_at;               // RFC 3339 UTC, kept as text
  friend bool operator==(const InstalledMod&, const InstalledMod&) = default;
};

struct ModsState {
  // folder key -> mod id -> record
  std::map<std::string, std::map<std::string, InstalledMod>> installations;
  friend bool operator==(const ModsState&, const ModsState&) = default;
};

struct ModsPaths {
  std::filesystem::path state_file;     // mods-instalados.json beside settings.json
  std::filesystem::path backups_dir;    // mods-respaldos beside settings.json
  std::filesystem::path downloads_dir;  // mods-descargas in the local data folder
  std::filesystem::path pending_file;   // mods-en-curso.json beside settings.json: the operation under way
};

// Where an unusable state file is kept before anything else is done with it.
std::filesystem::path invalid_state_copy_path(const std::filesystem::path& state_file);

// The file's state; an absent, unreadable or invalid file reads as empty. Changes nothing.
ModsState read_mods_state(const std::filesystem::path& state_file);

// The read of a writer (install, uninstall, retired-mod removal). An absent file, and one that
// is not a valid state, are the empty state, which the writer's next successful write replaces;
// an invalid file is first copied to `invalid_state_copy_path` (once: an existing copy is kept).
// A file that exists but cannot be read (no permission, not a regular file) is never written
// over: the writer is refused with MODS_WRITE_FAILED:mods-instalados.json, so no record it holds
// is lost, until the player mends or moves it.
std::expected<ModsState, ModsError> read_mods_state_for_update(const std::filesystem::path& state_file);

// Pretty-printed with a 2-space indent, stored through write_atomic.
std::string serialize_mods_state(const ModsState& state);
std::expected<void, ModsError> write_mods_state(const ModsState& state, const std::filesystem::path& state_file);

// The mods operation under way in a game folder, kept in mods-en-curso.json from before the first
// file of the folder changes until the state file holds its outcome. After a kill the next mods
// operation, or start-up, reads it to finish or undo the work (see pending.hpp).
struct PendingOperation {
  enum class Kind { Install, Remove };
  Kind kind = Kind::Install;
  std::filesystem::path game_dir;  // as configured
  std::string mod_id;
  // Install: what the install will record, with the folders it will create. Remove: the record
  // being removed.
  InstalledMod record;
  friend bool operator==(const PendingOperation&, const PendingOperation&) = default;
};

// The file's text; nothing when the game folder's path is not valid Unicode.
std::optional<std::string> serialize_pending_operation(const PendingOperation& operation);
std::optional<PendingOperation> parse_pending_operation(std::string_view bytes);
// None when there is no file. A file that is not a valid operation is renamed to "<name>.invalid"
// and read as none; one that cannot be read refuses with MODS_WRITE_FAILED:mods-en-curso.json.
std::expected<std::optional<PendingOperation>, ModsError> read_pending_operation(const std::filesystem::path& file);

// The locations, from the settings file's path and the local data folder. Creates nothing.
ModsPaths mods_paths(const std::filesystem::path& settings_path, const std::filesystem::path& local_data_dir);

}  // namespace quenmar::launcher::mods
