// The per-folder verification cache of the game package: for each file, the size and
// modification time at which its digest was established, so that an unchanged large file
// need not be hashed again. One compact JSON file per game folder in `verificacion`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "quenmar/security/file_services.hpp"

namespace quenmar::launcher::game_package {

struct VerifyCacheEntry {
  std::uint64_t size = 0;             // bytes when the digest was established
  unsigned __int128 modified_ns = 0;  // "modifiedNs": last write, nanoseconds since 1970 (0 before)
  std::string sha256;                 // 64 lower-case hexadecimal digits
  std::uint64_t verified_at = 0;      // "verifiedAt": Unix seconds when the digest was established
  friend bool operator==(const VerifyCacheEntry&, const VerifyCacheEntry&) = default;
};

struct VerifyCache {
  // By package path lower-cased in ASCII, in byte order.
  std::map<std::string, VerifyCacheEntry> entries;
  friend bool operator==(const VerifyCache&, const VerifyCache&) = default;
};

// The cache in the file; a missing, unreadable or invalid file gives an empty cache, silently.
VerifyCache load_verify_cache(const std::filesystem::path& path);

// Writes the cache as compact JSON through atomic replacement (creating its folder).
std::expected<void, security::IoError> save_verify_cache(const VerifyCache& cache, const std::filesystem::path& path);

}  // namespace quenmar::launcher::game_package
