#include "quenmar/security/manifest_verifier.hpp"

#include "quenmar/security/file_services.hpp"

namespace quenmar::security {

std::expected<ManifestVerifier, SecurityError> ManifestVerifier::create(
    const std::map<std::string, Ed25519KeyBytes>& keys, std::string_view launcher_version) {
  TrustedKeys trusted;
  for (const auto& [id, bytes] : keys) {  // ascending key-id order
    auto key = Ed25519PublicKey::from_bytes(bytes);
    if (!key) return std::unexpected(SecurityError::invalid_data("manifest public key is invalid"));
    trusted.emplace(id, *key);
  }
  if (trusted.empty())
    return std::unexpected(SecurityError::invalid_data("at least one manifest public key is required"));
  auto version = parse_semver(launcher_version);
  if (!version) return std::unexpected(SecurityError::invalid_data("launcher version is invalid"));
  return ManifestVerifier(std::move(*version), std::move(trusted));
}

std::expected<VerifiedManifest, SecurityError> ManifestVerifier::verify_envelope(const SignedEnvelope& envelope,
                                                                                 UtcTime now,
                                                                                 std::uint64_t minimum_version,
                                                                                 bool offline) const {
  auto checked = check_envelope(trusted_keys_, envelope);
  if (!checked) {
    switch (checked.error()) {
      case EnvelopeFailure::UnknownKey: return std::unexpected(SecurityError::invalid_data("MANIFEST_KEY_UNKNOWN"));
      case EnvelopeFailure::PayloadInvalid:
        return std::unexpected(SecurityError::invalid_data("MANIFEST_PAYLOAD_INVALID"));
      case EnvelopeFailure::SignatureInvalid:
        return std::unexpected(SecurityError::invalid_data("MANIFEST_SIGNATURE_INVALID"));
      case EnvelopeFailure::NotCanonical:
        return std::unexpected(SecurityError::invalid_data("MANIFEST_PAYLOAD_NOT_CANONICAL"));
    }
  }
  auto manifest = security_manifest_from_json(checked->value);
  if (!manifest) return std::unexpected(SecurityError::invalid_data("MANIFEST_SCHEMA_INVALID"));
  if (auto valid = validate_manifest(*manifest, launcher_version_, now, minimum_version, offline); !valid)
    return std::unexpected(std::move(valid.error()));
  std::string digest = sha256_hex(checked->bytes);
  return VerifiedManifest{std::move(*manifest), std::move(checked->bytes), std::move(digest)};
}

}  // namespace quenmar::security
