// What makes a folder a game folder: gta_sa.exe, samp.exe and samp.dll, each readable and
// beginning like a Windows executable.
#pragma once

#include <array>
#include <expected>
#include <filesystem>

#include "quenmar/security/error.hpp"

namespace quenmar::security {

struct ValidatedInstallation {
  // The folder resolved to its final path, links followed. Where the game runs this is the
  // long-path form the resolution gives ("\\?\C:\..."); here it is the canonical absolute path.
  std::filesystem::path root;
  // gta_sa.exe, samp.exe and samp.dll under `root`, in that order.
  std::array<std::filesystem::path, 3> required_files;
};

// The required file names, in the order they are checked.
inline constexpr std::array<const char*, 3> kRequiredGameFiles{"gta_sa.exe", "samp.exe", "samp.dll"};

// Checks the folder; only reads. Every failure is InvalidData with one of:
//   "game installation: " and the system's error text (the folder cannot be resolved),
//   "game installation is not a directory",
//   "required game file is missing: " / "... is unreadable: " / "... is not a Windows executable: "
//   and the bare file name, for the first required file that fails.
std::expected<ValidatedInstallation, SecurityError> validate_game_installation(const std::filesystem::path& folder);

}  // namespace quenmar::security
