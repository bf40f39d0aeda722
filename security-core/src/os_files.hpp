// The system calls under file_services.cpp, one implementation per system (posix/, windows/).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "quenmar/security/file_services.hpp"
#include "quenmar/security/file_system.hpp"

namespace quenmar::security::os {

enum class RegularOpen {
  Read,          // links followed
  ReadNoFollow,  // a link at the path fails with ELOOP (or its Windows counterpart)
  Append,        // created when missing, a link at the path refused
};

// Opens without waiting on a FIFO or device and checks that a regular file was opened; the
// descriptor blocks again when it is returned.
std::expected<int, IoError> open_regular(const std::filesystem::path& path, RegularOpen how, unsigned mode);

// Narrows an open file to its owner before anything is written into it.
std::expected<void, IoError> restrict_to_owner(int fd);

// The system's text for a Windows error number ("Windows error N" where there is none).
std::string windows_message(int code);

// The category of the C library's errno values: the system's own here; on Windows, where the
// system category speaks of Windows error numbers, the generic one.
const std::error_category& errno_category();

// The error a read of too many bytes gives (EFBIG).
IoError too_large();

// file_status for a path given as text (path_to_utf8's form), without making a path of it first.
std::expected<FileStatus, IoError> file_status_by_text(const std::string& path, Links links);

}  // namespace quenmar::security::os
