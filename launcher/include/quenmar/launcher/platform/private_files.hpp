// File operations of the elevated components helper and of its reader, which share a folder
// that the unelevated user controls. None of them follows a link: a link planted in that
// folder must never turn an elevated write into a write somewhere else.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenmar::launcher::platform {

// Creates a new folder that only its owner (on Windows: Local System and the Administrators
// group, nothing inherited) may use. Fails when the name exists or the parent is missing; never
// creates parents.
bool create_private_folder(const std::filesystem::path& folder);

// Replaces `target` with `bytes` through a new temporary file beside it and one rename. Refused
// (false, nothing written) when any folder on the path is a link or missing, or when the target
// exists and is not a regular file. Creates no folder.
bool replace_file_without_links(const std::filesystem::path& target, std::string_view bytes);

// The whole content of a regular file of at most `limit` bytes, opened without following a
// link and without blocking on a FIFO or device; none for anything else.
std::optional<std::string> read_file_without_links(const std::filesystem::path& path, std::size_t limit);

// 32 lower-case hexadecimal digits of a fresh random (version 4) UUID.
std::string random_uuid_hex();

}  // namespace quenmar::launcher::platform
