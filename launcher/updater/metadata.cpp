#include "quenmar/launcher/updater/metadata.hpp"

#include <algorithm>
#include <limits>

#include "quenmar/launcher/api/url.hpp"
#include "quenmar/security/base64url.hpp"
#include "quenmar/security/semver.hpp"

namespace quenmar::launcher::updater {

namespace {

using Error = UpdateMetadataError;
using security::JsonValue;

std::unexpected<Error> refuse(Error error) { return std::unexpected(error); }

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

const JsonValue* member(const JsonValue& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const JsonValue& object, const char* name) {
  const JsonValue* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A whole number from 0 up, however the value was made (the reader gives unsigned numbers, a
// value built in code may hold a signed one).
std::optional<std::uint64_t> unsigned_member(const JsonValue* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

}  // namespace

std::expected<UpdateTrustedKeys, KeyConfigurationInvalid> update_trusted_keys(std::string_view key_id,
                                                                              std::string_view key_text) {
  auto decoded = security::base64url_decode(key_text);
  security::Ed25519KeyBytes bytes{};
  if (!decoded || decoded->size() != bytes.size()) return std::unexpected(KeyConfigurationInvalid{});
  std::copy(decoded->begin(), decoded->end(), bytes.begin());
  if (key_id.empty() || key_id.size() > 128) return std::unexpected(KeyConfigurationInvalid{});
  auto key = security::Ed25519PublicKey::from_bytes(bytes);
  if (!key) return std::unexpected(KeyConfigurationInvalid{});
  UpdateTrustedKeys keys;
  keys.emplace(std::string(key_id), *key);
  return keys;
}

std::optional<SignedUpdateMetadata> signed_update_metadata_from_json(const JsonValue& value) {
  if (!value.is_object() || value.size() != 3) return std::nullopt;
  auto payload = text_member(value, "payload");
  auto signature = text_member(value, "signature");
  auto key_id = text_member(value, "keyId");
  if (!payload || !signature || !key_id) return std::nullopt;
  return SignedUpdateMetadata{std::move(*payload), std::move(*signature), std::move(*key_id)};
}

std::expected<UpdateMetadata, UpdateMetadataError> update_metadata_from_json(const JsonValue& value) {
  static constexpr const char* kTextKeys[] = {"version",     "minimumLauncherVersion", "issuedAt",        "expiresAt",
                                              "artifactUrl", "artifactSha256",         "updaterSignature"};
  if (!value.is_object()) return refuse(Error::MetadataInvalid);
  const JsonValue* size = member(value, "artifactSize");
  if (value.size() != std::size(kTextKeys) + 1 + (size != nullptr ? 1 : 0)) return refuse(Error::MetadataInvalid);

  UpdateMetadata metadata;
  auto schema = unsigned_member(member(value, "schemaVersion"));
  if (!schema || *schema > std::numeric_limits<std::uint32_t>::max()) return refuse(Error::MetadataInvalid);
  metadata.schema_version = static_cast<std::uint32_t>(*schema);
  if (size != nullptr) {
    metadata.artifact_size = unsigned_member(size);
    if (!metadata.artifact_size) return refuse(Error::MetadataInvalid);
  }
  std::string* fields[] = {
      &metadata.version,      &metadata.minimum_launcher_version, &metadata.issued_at,        &metadata.expires_at,
      &metadata.artifact_url, &metadata.artifact_sha256,          &metadata.updater_signature};
  for (std::size_t i = 0; i < std::size(kTextKeys); ++i) {
    auto text = text_member(value, kTextKeys[i]);
    if (!text) return refuse(Error::MetadataInvalid);
    *fields[i] = std::move(*text);
  }
  return metadata;
}

std::expected<void, UpdateMetadataError> validate_update_metadata(const UpdateMetadata& metadata, security::UtcTime now,
                                                                  std::string_view current_version) {
  if (metadata.schema_version != 1) return refuse(Error::MetadataInvalid);
  if (metadata.updater_signature.empty() || metadata.updater_signature.size() > kUpdaterSignatureMaxBytes)
    return refuse(Error::MetadataInvalid);
  if (!is_hex_digest(metadata.artifact_sha256)) return refuse(Error::MetadataInvalid);
  if (metadata.artifact_size && (*metadata.artifact_size == 0 || *metadata.artifact_size > kArtifactMaxBytes))
    return refuse(Error::MetadataInvalid);

  auto url = api::Url::parse(metadata.artifact_url);
  if (!url) return refuse(Error::MetadataInvalid);
  if (url->scheme() != "https") return refuse(Error::MetadataInvalid);
  if (url->has_user()) return refuse(Error::MetadataInvalid);
  if (url->has_password()) return refuse(Error::MetadataInvalid);

  auto version = security::parse_semver(metadata.version);
  auto minimum = security::parse_semver(metadata.minimum_launcher_version);
  auto current = security::parse_semver(current_version);
  if (!version || !minimum || !current) return refuse(Error::MetadataInvalid);
  if (*version < *minimum) return refuse(Error::MetadataInvalid);
  if (*current < *minimum) return refuse(Error::LauncherBelowMinimum);

  auto issued = security::parse_rfc3339(metadata.issued_at);
  auto expires = security::parse_rfc3339(metadata.expires_at);
  if (!issued || !expires) return refuse(Error::MetadataInvalid);
  const security::UtcInstant instant = security::to_instant(now);
  if (*issued > security::add_seconds(instant, kIssuedAtToleranceSeconds)) return refuse(Error::OutsideValidity);
  if (!(*expires > instant)) return refuse(Error::OutsideValidity);
  if (!(*expires > *issued)) return refuse(Error::OutsideValidity);
  if (*expires > security::add_seconds(*issued, kMaxValiditySeconds)) return refuse(Error::OutsideValidity);
  return {};
}

std::expected<UpdateMetadata, UpdateMetadataError> verify_signed_update_metadata(
    const SignedUpdateMetadata& signed_metadata, const UpdateTrustedKeys& keys, security::UtcTime now,
    std::string_view current_version) {
  if (keys.find(signed_metadata.key_id) == keys.end()) return refuse(Error::SignatureInvalid);
  // The payload limit sits between the payload and the signature: an oversized document is
  // refused before its signature is looked at.
  auto payload = security::base64url_decode(signed_metadata.payload);
  if (!payload) return refuse(Error::MetadataInvalid);
  if (payload->size() > kUpdatePayloadMaxBytes) return refuse(Error::MetadataInvalid);

  // The shared envelope check repeats the two steps above with the same outcome, then checks
  // the signature, reads the JSON and compares it with its canonical form.
  auto checked = security::check_envelope(
      keys, security::SignedEnvelope{signed_metadata.payload, signed_metadata.signature, signed_metadata.key_id});
  if (!checked) {
    switch (checked.error()) {
      case security::EnvelopeFailure::UnknownKey:
      case security::EnvelopeFailure::SignatureInvalid: return refuse(Error::SignatureInvalid);
      case security::EnvelopeFailure::PayloadInvalid:
      case security::EnvelopeFailure::NotCanonical: return refuse(Error::MetadataInvalid);
    }
    return refuse(Error::MetadataInvalid);
  }
  auto metadata = update_metadata_from_json(checked->value);
  if (!metadata) return std::unexpected(metadata.error());
  if (auto valid = validate_update_metadata(*metadata, now, current_version); !valid)
    return std::unexpected(valid.error());
  return std::move(*metadata);
}

}  // namespace quenmar::launcher::updater
