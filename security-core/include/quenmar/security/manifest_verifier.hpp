// Verification of signed security manifests against the keys trusted for them.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "quenmar/security/envelope.hpp"
#include "quenmar/security/error.hpp"
#include "quenmar/security/manifest.hpp"
#include "quenmar/security/rfc3339.hpp"
#include "quenmar/security/semver.hpp"

namespace quenmar::security {

struct VerifiedManifest {
  SecurityManifest manifest;
  std::string payload;         // exactly the signed bytes
  std::string payload_sha256;  // lower-case hexadecimal SHA-256 of `payload`
};

class ManifestVerifier {
 public:
  // Fails (InvalidData) with "manifest public key is invalid" for the first key, in key-id
  // order, that is not a curve point, then "at least one manifest public key is required",
  // then "launcher version is invalid".
  static std::expected<ManifestVerifier, SecurityError> create(const std::map<std::string, Ed25519KeyBytes>& keys,
                                                               std::string_view launcher_version);

  // Signature, canonical form, manifest reading and validation, stopping at the first failure
  // with its code: MANIFEST_KEY_UNKNOWN, MANIFEST_PAYLOAD_INVALID, MANIFEST_SIGNATURE_INVALID,
  // MANIFEST_PAYLOAD_NOT_CANONICAL, MANIFEST_SCHEMA_INVALID, or the validation's own code.
  // `now` is the server-corrected time, `minimum_version` the version store's highest accepted
  // version; `offline` marks the stored envelope, whose expiry gets the offline grace.
  std::expected<VerifiedManifest, SecurityError> verify_envelope(const SignedEnvelope& envelope, UtcTime now,
                                                                 std::uint64_t minimum_version, bool offline) const;
  std::expected<VerifiedManifest, SecurityError> verify_envelope_online(const SignedEnvelope& envelope, UtcTime now,
                                                                        std::uint64_t minimum_version) const {
    return verify_envelope(envelope, now, minimum_version, false);
  }
  std::expected<VerifiedManifest, SecurityError> verify_envelope_offline(const SignedEnvelope& envelope, UtcTime now,
                                                                         std::uint64_t minimum_version) const {
    return verify_envelope(envelope, now, minimum_version, true);
  }

  const SemVer& launcher_version() const { return launcher_version_; }
  const TrustedKeys& trusted_keys() const { return trusted_keys_; }

 private:
  ManifestVerifier(SemVer version, TrustedKeys keys)
      : launcher_version_(std::move(version)), trusted_keys_(std::move(keys)) {}
  SemVer launcher_version_;
  TrustedKeys trusted_keys_;
};

}  // namespace quenmar::security
