// The Windows system folders.
//
// On this machine the Windows drives live under a configurable root folder (as in a wine
// prefix), and the file system tells letter case apart where Windows does not. Names below the
// root are therefore looked up without regard to ASCII letter case, so that a wine prefix
// ("windows/syswow64") and a folder laid out like Windows ("Windows/SysWOW64") both work.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quenmar::launcher::platform {

// Names the folder that stands for the root of the Windows drives: each drive is the
// sub-folder named like the drive in lower case ("c:"). Unset or empty:
// $WINEPREFIX/dosdevices, else ~/.wine/dosdevices.
inline constexpr std::string_view kWindowsRootVariable = "QUENMAR_WINDOWS_ROOT";

std::filesystem::path windows_root();

// The folder of a drive ("C:"): here the sub-folder of the root named like the drive in lower
// case ("<root>/c:"); on Windows the drive's own root folder ("C:\"), since "C:" alone names
// the current folder of that drive.
std::filesystem::path windows_drive_folder(std::string_view drive);

// folder/name when that exists (links not followed) or when no entry of the folder matches the
// name ignoring ASCII letter case; otherwise folder/<the matching entry>.
std::filesystem::path find_name_ignoring_case(const std::filesystem::path& folder, std::string_view name);

// The Windows folder (C:\Windows): none when the root has no such folder.
std::optional<std::filesystem::path> windows_directory();

// The 32-bit system folder of a 64-bit Windows (SysWOW64); none on a 32-bit one, which has no
// such folder.
std::optional<std::filesystem::path> system_wow64_directory();

// The native system folder (System32); none when the Windows folder is unavailable.
std::optional<std::filesystem::path> system_directory();

}  // namespace quenmar::launcher::platform
