// The official game package as one signed document: every file of a correct game folder
// (path, size, SHA-256) and the patterns of files the game writes while it runs. Read from a
// verified envelope, checked by its rules before the launcher acts on it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quenmar/launcher/game_package/error.hpp"
#include "quenmar/security/envelope.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::game_package {

struct PackageFile {
  std::string path;        // package path, '/'-separated
  std::uint64_t size = 0;  // bytes
  std::string sha256;      // 64 lower-case hexadecimal digits
  friend bool operator==(const PackageFile&, const PackageFile&) = default;
};

struct PackageManifest {
  std::uint32_t schema_version = 0;        // "schemaVersion"
  std::uint64_t package_version = 0;       // "packageVersion"
  std::string issued_at;                   // "issuedAt", carried as text
  std::string name;                        // human-readable; holds the game and client versions
  std::vector<std::string> runtime_files;  // "runtimeFiles": glob patterns
  std::vector<PackageFile> files;
  friend bool operator==(const PackageManifest&, const PackageManifest&) = default;
};

// Reads the manifest from a parsed value: an object with exactly its six keys, or an array of
// the six values in declared order; files likewise with their three. Integers are whole
// non-negative numbers within the field's width. The message is for diagnosis only.
std::expected<PackageManifest, std::string> package_manifest_from_json(const security::JsonValue& value);

// The manifest's rules in order; the first broken one gives MANIFEST_INVALID.
std::expected<void, GamePackageError> validate_package_manifest(const PackageManifest& manifest);

// A '/'-separated relative path of 1 to 8 components, each 1 to 64 bytes of ASCII letters,
// digits, space and ( ) + - . _, without a leading or trailing space, not ending in '.', not
// only dots, and not a reserved device name before its first dot.
bool validate_package_path(std::string_view text);

// True when the glob pattern covers the whole relative path, case-insensitively: '?' is one
// character and '*' any run, neither crossing '/'; '**/' is zero or more leading folders and
// '**' any run, '/' included.
bool matches_runtime_pattern(std::string_view pattern, std::string_view path);

// The trusted package keys: key id -> the key's 32 bytes, as built in. The bytes are turned
// into a curve point only when a signature is checked.
using PackageKeyRing = std::map<std::string, security::Ed25519KeyBytes, std::less<>>;

// The built-in package key (CONFIGURATION_INVALID when its text is not 32 bytes of strict
// base64url, white space around it aside).
std::expected<PackageKeyRing, GamePackageError> package_trusted_keys();
// The same from a given key id and key text.
std::expected<PackageKeyRing, GamePackageError> package_trusted_keys(std::string_view key_id,
                                                                     std::string_view key_text);

struct VerifiedPackageManifest {
  PackageManifest manifest;
  security::SignedEnvelope envelope;  // exactly as received, to be stored for offline use
};

// Verifies an envelope's bytes: known key id, a key that is a curve point, the signature over
// the payload, the payload in canonical form, the manifest's reading and rules, and a package
// version no lower than `minimum_version`. Fails with CONFIGURATION_INVALID, MANIFEST_INVALID,
// SIGNATURE_INVALID or ROLLBACK.
std::expected<VerifiedPackageManifest, GamePackageError> verify_signed_manifest(std::string_view bytes,
                                                                                const PackageKeyRing& keys,
                                                                                std::uint64_t minimum_version);

}  // namespace quenmar::launcher::game_package
