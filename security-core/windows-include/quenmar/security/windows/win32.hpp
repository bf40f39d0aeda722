// Helpers of the Windows implementations (security-core's, the shell's and the launcher's
// platform layers): only files built for Windows include this. It stays off the libraries'
// public include path; the layers that need it link security_core_win32 privately.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "quenmar/security/file_services.hpp"
#include "quenmar/security/file_system.hpp"

namespace quenmar::security::win {

// The error GetLastError() holds now.
IoError last_error();

// The handle under a C runtime descriptor, and a descriptor made for a handle (the handle is
// closed when that fails).
HANDLE handle_of(int fd);
std::expected<int, IoError> descriptor_for(HANDLE handle, int flags);

// The path as the wide-character calls take it: separators made '\', and absolute paths in the
// "\\?\" form that has no 260-character limit.
std::wstring long_form(const std::filesystem::path& path);

// A FILETIME in whole milliseconds since 1970 (0 before).
std::uint64_t unix_millis(const FILETIME& time);

// Whether attributes and reparse tag make a symbolic link or a junction.
bool redirects(DWORD attributes, DWORD reparse_tag);

// The kind that attributes and reparse tag make; `disk_file` false (a handle that is no file on a
// disk) makes anything but a link or a folder Other.
FileKind kind_of(DWORD attributes, DWORD reparse_tag, bool disk_file = true);

// The reparse tag of an open file with these attributes; 0 for one that is no reparse point.
DWORD reparse_tag_of(HANDLE handle, DWORD attributes);

}  // namespace quenmar::security::win
