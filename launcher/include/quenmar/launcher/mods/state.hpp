// The installed-mods state file, mods-instalados.json: per game folder, which mods the launcher
// installed there and what each install did to each file.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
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
};

// Where an unusable state file is kept before anything else is done with it.
std::filesystem::path invalid_state_copy_path(const std::filesystem::path& state_file);

// The file's state; an absent, unreadable or invalid file reads as empty. Changes nothing.
ModsState read_mods_state(const std::filesystem::path& state_file);

// The read of a writer (install, uninstall, retired-mod removal). An absent file is the empty
// state. A file that exists but cannot be read or is not a valid state is never written over:
// an invalid one is first copied to `invalid_state_copy_path` (an existing copy is kept), and
// the writer is refused with MODS_WRITE_FAILED:mods-instalados.json until the player moves the
// file away or mends it.
std::expected<ModsState, ModsError> read_mods_state_for_update(const std::filesystem::path& state_file);

// Pretty-printed with a 2-space indent, stored through write_atomic.
std::string serialize_mods_state(const ModsState& state);
std::expected<void, ModsError> write_mods_state(const ModsState& state, const std::filesystem::path& state_file);

// The locations, from the settings file's path and the local data folder. Creates nothing.
ModsPaths mods_paths(const std::filesystem::path& settings_path, const std::filesystem::path& local_data_dir);

}  // namespace quenmar::launcher::mods
