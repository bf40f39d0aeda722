// The error of every mods operation; its text is what the page and the warning logs show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenmar::launcher::mods {

enum class ModsErrorKind : std::uint8_t {
  ConfigurationInvalid,
  GameNotFound,
  GameRunning,
  Unknown,
  AlreadyInstalled,
  NotInstalled,
  Conflict,      // detail: the names of the installed mods in conflict, joined by ", "
  FileExists,    // detail: a game-relative path
  FileConflict,  // detail: a game-relative path
  DownloadFailed,
  IntegrityFailed,
  AccessDenied,  // detail: a game-relative path
  FileInUse,     // detail: a game-relative path
  WriteFailed,   // detail: a path, "mods-instalados.json" or empty
  Busy,
};

struct ModsError {
  ModsErrorKind kind = ModsErrorKind::ConfigurationInvalid;
  std::string detail;  // only kept for the kinds that carry one

  friend bool operator==(const ModsError&, const ModsError&) = default;
};

// The code of a kind ("MODS_BUSY").
std::string_view mods_error_code(ModsErrorKind kind);
// Whether the kind carries a detail.
bool mods_error_has_detail(ModsErrorKind kind);
// The code alone, or the code, a colon and the detail (the colon also for an empty detail).
std::string mods_error_text(const ModsError& error);

}  // namespace quenmar::launcher::mods
