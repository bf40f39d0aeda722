#include "quenmar/launcher/mods/error.hpp"

namespace quenmar::launcher::mods {

std::string_view mods_error_code(ModsErrorKind kind) {
  switch (kind) {
    case ModsErrorKind::ConfigurationInvalid: return "MODS_CONFIGURATION_INVALID";
    case ModsErrorKind::GameNotFound: return "MODS_GAME_NOT_FOUND";
    case ModsErrorKind::GameRunning: return "MODS_GAME_RUNNING";
    case ModsErrorKind::Unknown: return "MODS_UNKNOWN";
    case ModsErrorKind::AlreadyInstalled: return "MODS_ALREADY_INSTALLED";
    case ModsErrorKind::NotInstalled: return "MODS_NOT_INSTALLED";
    case ModsErrorKind::Conflict: return "MODS_CONFLICT";
    case ModsErrorKind::FileExists: return "MODS_FILE_EXISTS";
    case ModsErrorKind::FileConflict: return "MODS_FILE_CONFLICT";
    case ModsErrorKind::DownloadFailed: return "MODS_DOWNLOAD_FAILED";
    case ModsErrorKind::IntegrityFailed: return "MODS_INTEGRITY_FAILED";
    case ModsErrorKind::AccessDenied: return "MODS_ACCESS_DENIED";
    case ModsErrorKind::FileInUse: return "MODS_FILE_IN_USE";
    case ModsErrorKind::WriteFailed: return "MODS_WRITE_FAILED";
    case ModsErrorKind::Busy: return "MODS_BUSY";
  }
  return "MODS_CONFIGURATION_INVALID";
}

bool mods_error_has_detail(ModsErrorKind kind) {
  switch (kind) {
    case ModsErrorKind::Conflict:
    case ModsErrorKind::FileExists:
    case ModsErrorKind::FileConflict:
    case ModsErrorKind::AccessDenied:
    case ModsErrorKind::FileInUse:
    case ModsErrorKind::WriteFailed: return true;
    default: return false;
  }
}

std::string mods_error_text(const ModsError& error) {
  std::string text(mods_error_code(error.kind));
  if (mods_error_has_detail(error.kind)) {
    text += ':';
    text += error.detail;
  }
  return text;
}

}  // namespace quenmar::launcher::mods
