// The launcher's own description of an offered update, signed with the update key and carried
// next to the updater's release document. It vouches for the version, the installer's address,
// its SHA-256 and the updater's signature text, so that the updater cannot be pointed at any
// other file than the one the update key signed for.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quenmar/launcher/state/pending_update.hpp"
#include "quenmar/security/envelope.hpp"
#include "quenmar/security/rfc3339.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::updater {

// Largest decoded payload of a signed update metadata document.
inline constexpr std::size_t kUpdatePayloadMaxBytes = 262'144;
// Longest updater signature text the metadata may vouch for.
inline constexpr std::size_t kUpdaterSignatureMaxBytes = 8'192;
// A document may be issued at most this far in the future of the server-corrected clock.
inline constexpr std::uint64_t kIssuedAtToleranceSeconds = 300;
// Longest validity window: 366 days.
inline constexpr std::uint64_t kMaxValiditySeconds = 31'622'400;
// {"payload", "signature", "keyId"}: base64url (no padding) of the canonical JSON payload and
// of its Ed25519 signature, and the signing key's id.
struct SignedUpdateMetadata {
  std::string payload;
  std::string signature;
  std::string key_id;
};

enum class UpdateMetadataError {
  MetadataInvalid,
  SignatureInvalid,
  OutsideValidity,
  LauncherBelowMinimum,
};

// Trusted update keys by id (exact bytes); never empty, every key a curve point.
using UpdateTrustedKeys = security::TrustedKeys;

struct KeyConfigurationInvalid {};

// The one-entry key set of the build: the key text is 43 characters of base64url without
// padding holding a 32-byte Ed25519 public key, the id 1 to 128 bytes.
std::expected<UpdateTrustedKeys, KeyConfigurationInvalid> update_trusted_keys(std::string_view key_id,
                                                                              std::string_view key_text);

// Reads a parsed value as a SignedUpdateMetadata: an object with exactly the three members,
// each a string. Anything else (null, an array, a missing, extra or mistyped member) fails.
std::optional<SignedUpdateMetadata> signed_update_metadata_from_json(const security::JsonValue& value);

// Reads an already canonical-checked payload value as an UpdateMetadata: exactly its eight
// keys (and optionally `artifactSize`), each of its type; MetadataInvalid otherwise.
std::expected<UpdateMetadata, UpdateMetadataError> update_metadata_from_json(const security::JsonValue& value);

// Signature, payload limit, canonical form, reading and rules, stopping at the first failure.
// `now` is the server-corrected time; `current_version` the running launcher's version (or,
// for the second look at a required update, the offered one).
std::expected<UpdateMetadata, UpdateMetadataError> verify_signed_update_metadata(
    const SignedUpdateMetadata& signed_metadata, const UpdateTrustedKeys& keys, security::UtcTime now,
    std::string_view current_version);

// The rules alone, in their order; the version rules come before the time rules, so that a
// document found LauncherBelowMinimum has not been judged against the clock yet.
std::expected<void, UpdateMetadataError> validate_update_metadata(const UpdateMetadata& metadata, security::UtcTime now,
                                                                  std::string_view current_version);

}  // namespace quenmar::launcher::updater
