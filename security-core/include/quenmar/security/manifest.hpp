// The security manifest: how the game folder is scanned and which security policy applies.
// It is read from the parsed value of a verified payload and validated before any use.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quenmar/security/error.hpp"
#include "quenmar/security/game_path.hpp"
#include "quenmar/security/rfc3339.hpp"
#include "quenmar/security/semver.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::security {

// Values in declared order; the JSON names are the upper-case texts.
enum class ModPolicy { Strict, WhitelistOnly, AllowApprovedMods, Disabled };
enum class RuleAction { Require, Allow, Block, FlagFilename };

struct FileRule {
  std::string id;
  RuleAction action = RuleAction::Require;
  std::optional<std::string> sha256;
  std::optional<GameRelativePath> expected_path;
  std::vector<std::string> extensions;
  friend bool operator==(const FileRule&, const FileRule&) = default;
};

struct PublisherRule {
  std::string id;
  std::string thumbprint;
  std::optional<GameRelativePath> expected_path;
  friend bool operator==(const PublisherRule&, const PublisherRule&) = default;
};

struct DirectoryRule {
  std::string id;
  GameRelativePath directory;
  std::vector<std::string> allowed_hashes;
  friend bool operator==(const DirectoryRule&, const DirectoryRule&) = default;
};

struct StructuralRule {
  std::string id;
  std::string structural_digest;
  std::uint8_t risk_score = 0;
  friend bool operator==(const StructuralRule&, const StructuralRule&) = default;
};

// Data for the anti-tamper checks; read, validated for form and passed on unchanged.
struct SecurityPolicy {
  ModPolicy mod_policy = ModPolicy::AllowApprovedMods;
  std::vector<FileRule> rules;
  std::vector<PublisherRule> publisher_rules;
  std::vector<DirectoryRule> directory_rules;
  std::vector<StructuralRule> structural_rules;
  bool block_unknown_asi = true;
  bool block_unknown_cleo = true;
  bool block_unknown_dll = false;
  bool process_scanning = true;
  bool runtime_module_scanning = true;
  bool memory_integrity = false;
  bool filesystem_monitoring = true;
  friend bool operator==(const SecurityPolicy&, const SecurityPolicy&) = default;
};

struct ManifestScanConfig {
  std::vector<std::string> roots;  // as written; checked by the validation
  std::vector<std::string> extensions;
  std::uint64_t max_file_bytes = 0;
  std::uint64_t hash_concurrency = 0;
  std::vector<std::string> always_rehash;  // as written; checked by the validation
  std::uint64_t offline_grace_seconds = 0;
  friend bool operator==(const ManifestScanConfig&, const ManifestScanConfig&) = default;
};

struct SecurityManifest {
  std::uint32_t schema_version = 0;
  std::uint64_t manifest_version = 0;
  std::string issued_at;    // RFC 3339, parsed by the validation
  std::string valid_until;  // RFC 3339, parsed by the validation
  std::string minimum_launcher_version;
  ManifestScanConfig scan;
  SecurityPolicy policy;
  friend bool operator==(const SecurityManifest&, const SecurityManifest&) = default;
};

// Reads the manifest from a parsed JSON value. Every record is an object holding only its own
// keys or an array of its values in declared order; integers are whole non-negative numbers
// within the field's width; paths of rules are normalised. Types and keys only: the rules of
// `validate_manifest` come after. The message is for diagnosis and is never shown.
std::expected<SecurityManifest, std::string> security_manifest_from_json(const JsonValue& value);

// Whether the launcher may act on the manifest now. `floor` is the highest version accepted
// before (0 for none); `offline` extends the expiry by the manifest's offline grace. Fails with
// InvalidData carrying one of "MANIFEST_SCHEMA_UNSUPPORTED", "MANIFEST_DOWNGRADE",
// "MANIFEST_TIME_INVALID", "MANIFEST_ISSUED_IN_FUTURE", "MANIFEST_EXPIRED",
// "MANIFEST_SCAN_INVALID", "MANIFEST_POLICY_INVALID", "MANIFEST_VERSION_INVALID" or
// "LAUNCHER_OUTDATED", whichever rule breaks first.
std::expected<void, SecurityError> validate_manifest(const SecurityManifest& manifest, const SemVer& launcher_version,
                                                     UtcTime now, std::uint64_t floor, bool offline);

// True when every count and every rule of the policy has the required form.
bool validate_policy(const SecurityPolicy& policy);

}  // namespace quenmar::security
