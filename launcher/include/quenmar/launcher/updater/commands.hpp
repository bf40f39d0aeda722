// The page's two update commands. The check asks the updater for an offer, proves it with the
// signed update metadata, binds the proof to what the updater will fetch and keeps it pending;
// the install downloads the pending installer into the local data folder, checks it and hands
// it to the updater, which starts it and ends the launcher.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quenmar/shell/shell.hpp"

namespace quenmar::launcher::state {
class AppState;
}

namespace quenmar::launcher::updater {

enum class UpdateError {
  ConfigurationInvalid,          // "UPDATE_CONFIGURATION_INVALID"
  CheckFailed,                   // "UPDATE_CHECK_FAILED"
  MetadataMissing,               // "UPDATE_METADATA_MISSING"
  MetadataInvalid,               // "UPDATE_METADATA_INVALID"
  MetadataConfigurationInvalid,  // "UPDATE_METADATA_CONFIGURATION_INVALID"
  MetadataBindingFailed,         // "UPDATE_METADATA_BINDING_FAILED"
  StateLockFailed,               // "UPDATE_STATE_LOCK_FAILED"
  SecuritySessionLockFailed,     // "SECURITY_SESSION_LOCK_FAILED"
  GameSessionActive,             // "GAME_SESSION_ACTIVE"
  NotAvailable,                  // "UPDATE_NOT_AVAILABLE"
  DownloadFailed,                // "UPDATE_DOWNLOAD_FAILED"
  ArtifactHashMismatch,          // "UPDATE_ARTIFACT_HASH_MISMATCH"
  InstallFailed,                 // "UPDATE_INSTALL_FAILED"
};

std::string_view update_error_code(UpdateError error);

// The check's answer. With no offer: not available, no version, not required, no notes.
struct UpdateCheck {
  bool available = false;
  std::optional<std::string> version;
  bool required = false;
  std::optional<std::string> notes;
};

// {"available", "version", "required", "notes"}, every key written, in that order.
shell::Json update_check_to_json(const UpdateCheck& check);

// The folder of the local data folder that downloaded installers are kept in.
inline constexpr std::string_view kUpdateFolderName = "actualizacion";

// Whether a name in the installers' folder is one of ours: "instalador-", 16 lower-case
// hexadecimal digits, then ".descarga" (a download not yet checked) or ".exe".
bool is_installer_name(std::string_view name);

// Removes from `folder` (the installers' folder) our installers and cut-off downloads that no
// install of this process is using: what a crash or the last update's installer left behind.
// A link in the folder's place is never followed: it is removed (only the link) and an empty
// folder of our own made instead. Start-up calls it, as does every install before its download.
void remove_installer_leftovers(const std::filesystem::path& folder);

std::expected<UpdateCheck, UpdateError> check_launcher_update(shell::AppHandle& app, state::AppState& state);

// Ends the process once the installer runs; returns only on a failure, or when the updater's
// end of the process returned (then with nothing to answer but null).
std::expected<void, UpdateError> install_launcher_update(shell::AppHandle& app, state::AppState& state);

}  // namespace quenmar::launcher::updater
