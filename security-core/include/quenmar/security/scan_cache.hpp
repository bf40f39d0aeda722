// The scan cache: per game file, the digest the last scan computed and the file facts it was
// computed from, so that the next scan can skip hashing a file that provably did not change.
// Stored as compact JSON in scan-cache.json.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/security/error.hpp"
#include "quenmar/security/file_identity.hpp"
#include "quenmar/security/game_path.hpp"

namespace quenmar::security {

// The file facts a digest was computed from.
struct CacheMetadata {
  std::uint64_t size = 0;
  // Last-write time in Unix milliseconds (0 before 1970).
  std::uint64_t modified_unix_ms = 0;
  // Absent when the identity could not be determined.
  std::optional<FileId> file_id;

  friend bool operator==(const CacheMetadata&, const CacheMetadata&) = default;
};

struct CacheEntry {
  CacheMetadata metadata;
  // The version of the security manifest the scan ran under.
  std::uint64_t manifest_version = 0;
  // 64 lower-case hexadecimal digits; trusted as stored.
  std::string sha256;
  // When the entry was recorded, Unix milliseconds. Kept, never consulted.
  std::uint64_t last_verified_unix_ms = 0;

  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

// A scan cache file larger than this is not one of ours: it counts as unreadable.
inline constexpr std::size_t kMaxScanCacheBytes = 64 * 1024 * 1024;

class ScanCache {
 public:
  using Entries = std::map<GameRelativePath, CacheEntry>;

  // A missing or inaccessible file gives an empty cache; a file that cannot be read is Io, and
  // one that does not parse is InvalidData "scan cache: " and the reader's message (which ends
  // with the line and column). The file is never changed here.
  static std::expected<ScanCache, SecurityError> load(const std::filesystem::path& path);
  // Parses the file's JSON text (more forms than save writes: any member order, unknown members,
  // records as arrays of their fields; keys are normalised and an unsafe key fails the whole text).
  static std::expected<ScanCache, SecurityError> parse(std::string_view json);

  // The stored digest when nothing says the file may have changed: not listed for rehashing, its
  // identity known now and equal to the stored one, the same size and time, the same manifest
  // version. Otherwise none.
  std::optional<std::string> lookup(const GameRelativePath& path, const CacheMetadata& current,
                                    std::uint64_t manifest_version, bool rehash) const;
  // The same for the entry already found (none: no entry).
  static std::optional<std::string> vouched(const CacheEntry* entry, const CacheMetadata& current,
                                            std::uint64_t manifest_version, bool rehash);
  // Inserts or replaces the entry of `path`; no other entry is touched.
  void record(const GameRelativePath& path, const CacheMetadata& metadata, std::uint64_t manifest_version,
              std::string_view sha256, std::uint64_t now_unix_ms);
  // The same, looking first at `hint` (the entry just after `path`'s place); returns the entry
  // after the one recorded. Recording paths in ascending order this way takes no search.
  Entries::iterator record(Entries::const_iterator hint, const GameRelativePath& path, const CacheMetadata& metadata,
                           std::uint64_t manifest_version, std::string_view sha256, std::uint64_t now_unix_ms);
  Entries::iterator begin_recording() { return entries_.begin(); }

  // Compact JSON, paths in ascending byte order, then atomic replacement of the file.
  std::expected<void, SecurityError> save(const std::filesystem::path& path) const;
  std::string to_json() const;
  // The same text in consecutive pieces (made side by side when the cache is large).
  std::vector<std::string> text_pieces() const;

  const Entries& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const ScanCache&, const ScanCache&) = default;

 private:
  Entries entries_;
};

std::expected<ScanCache, SecurityError> load_scan_cache(const std::filesystem::path& path);
std::expected<void, SecurityError> save_scan_cache(const ScanCache& cache, const std::filesystem::path& path);

}  // namespace quenmar::security
