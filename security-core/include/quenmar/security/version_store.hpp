// The memory of accepted security manifests (manifest-state.json): it refuses downgrades and
// keeps the last accepted envelope for the offline fallback.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "quenmar/security/envelope.hpp"
#include "quenmar/security/error.hpp"
#include "quenmar/security/manifest_verifier.hpp"
#include "quenmar/security/rfc3339.hpp"

namespace quenmar::security {

struct VersionStore {
  std::uint64_t maximum_version = 0;                  // "maximumVersion"
  std::optional<std::string> maximum_payload_sha256;  // "maximumPayloadSha256"
  std::optional<std::string> last_valid_until;        // "lastValidUntil", as the manifest wrote it
  std::optional<SignedEnvelope> last_envelope;        // "lastEnvelope"

  // A missing file (or one whose metadata cannot be read) gives the empty store; a file that
  // cannot be read is an Io error; one that does not parse, or that has a version above 0
  // with neither a digest nor an envelope to recompute it from, is
  // "MANIFEST_VERSION_STORE_INVALID".
  static std::expected<VersionStore, SecurityError> load(const std::filesystem::path& path);

  // Accepts the verified manifest unless it is older than the highest one accepted
  // ("MANIFEST_DOWNGRADE") or claims that version with other bytes
  // ("MANIFEST_VERSION_CONFLICT"), then writes the file. The store is changed in memory
  // before the write, so it stays changed when the write fails.
  std::expected<void, SecurityError> record(const std::filesystem::path& path, const VerifiedManifest& verified,
                                            SignedEnvelope envelope);

  // A copy of the last envelope while `now` is no later than its validUntil plus `window_seconds`.
  std::optional<SignedEnvelope> offline_envelope(UtcTime now, std::uint64_t window_seconds) const;

  friend bool operator==(const VersionStore&, const VersionStore&) = default;
};

std::expected<VersionStore, SecurityError> load_version_store(const std::filesystem::path& path);

// Writes the store pretty-printed (two-space indent, all four keys in order, absent values as
// null, no line break at the end) through atomic replacement.
std::expected<void, SecurityError> save_version_store(const std::filesystem::path& path, const VersionStore& store);

}  // namespace quenmar::security
