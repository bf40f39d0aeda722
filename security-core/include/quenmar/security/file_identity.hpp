// File identity and file times in the units of the scan cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace quenmar::security {

// A file's identity: a 128-bit number whose upper half this launcher always leaves zero.
using FileId = unsigned __int128;

// The identity of the file at `path` (links followed): SipHash-1-3 with a zero key over the
// little-endian 64-bit words 1, the volume (st_dev) and the file index (st_ino). The same file
// keeps it across renames and through every hard link; a file deleted and created anew normally
// gets another. Absent when the file's metadata cannot be read.
std::optional<FileId> file_identity(const std::filesystem::path& path);

// The same identity from a volume and a file index already at hand (a stat the caller made).
FileId file_identity_of(std::uint64_t volume, std::uint64_t index);

// Whole milliseconds since 1970-01-01T00:00:00Z, truncated; 0 for any earlier time.
std::uint64_t file_time_to_unix_millis(std::chrono::system_clock::time_point time);
std::uint64_t file_time_to_unix_millis(std::filesystem::file_time_type time);
// The same for a time as file metadata gives it: seconds since 1970 and nanoseconds within.
std::uint64_t unix_time_to_unix_millis(std::int64_t seconds, std::int64_t nanoseconds);

namespace detail {
// SipHash with `c` rounds per message word and `d` finalisation rounds.
std::uint64_t siphash(std::span<const unsigned char> data, std::uint64_t k0, std::uint64_t k1, int c, int d);
}  // namespace detail

}  // namespace quenmar::security
