#include "quenmar/security/envelope.hpp"

#include <sodium.h>

#include "quenmar/security/base64url.hpp"
#include "quenmar/security/canonical_json.hpp"

namespace quenmar::security {

namespace {

struct SodiumInit {
  // Only fails when no random source exists, which verification does not need.
  SodiumInit() { [[maybe_unused]] const int result = sodium_init(); }
};

void ensure_sodium() { static SodiumInit init; }

}  // namespace

std::expected<SignedEnvelope, JsonError> parse_signed_envelope(std::string_view bytes) {
  auto value = parse_json_node(bytes);
  if (!value) return std::unexpected(value.error());
  return signed_envelope_from_node(*value);
}

std::expected<SignedEnvelope, JsonError> signed_envelope_from_json(const JsonValue& value) {
  return signed_envelope_from_node(json_node_from(value));
}

std::expected<SignedEnvelope, JsonError> signed_envelope_from_node(const JsonNode& value) {
  // The reader refused repeated names already, so three known members are all of them.
  static constexpr JsonField kFields[] = {{"payload"}, {"signature"}, {"keyId"}};
  static constexpr JsonRecordShape kShape{"struct SignedEnvelope", kFields, UnknownFields::Refuse};
  auto record = JsonRecord::open(value, kShape);
  if (!record) return std::unexpected(std::move(record.error()));
  SignedEnvelope envelope;
  std::string* targets[] = {&envelope.payload, &envelope.signature, &envelope.key_id};
  for (std::size_t i = 0; i < 3; ++i) {
    auto text = record->text(i);
    if (!text) return std::unexpected(std::move(text.error()));
    *targets[i] = std::move(*text);
  }
  return envelope;
}

nlohmann::ordered_json signed_envelope_to_json(const SignedEnvelope& envelope) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["payload"] = envelope.payload;
  out["signature"] = envelope.signature;
  out["keyId"] = envelope.key_id;
  return out;
}

std::expected<std::string, JsonError> encode_signed_envelope(const SignedEnvelope& envelope) {
  try {
    return signed_envelope_to_json(envelope).dump();
  } catch (const std::exception& error) {
    return std::unexpected(JsonError{error.what()});
  }
}

std::optional<Ed25519PublicKey> Ed25519PublicKey::from_bytes(const Ed25519KeyBytes& bytes) {
  ensure_sodium();
  // Adding the neutral point decodes the key, checks that it lies on the curve and writes the
  // sum back in canonical form, without the small-order refusal of
  // crypto_core_ed25519_is_valid_point (such a key must only fail when a signature is checked).
  // A sum that differs from the key means the key was not written canonically (a coordinate
  // of p or more, or a negative zero): refused as well, though no signature could pass anyway.
  static constexpr unsigned char kNeutral[crypto_core_ed25519_BYTES] = {1};
  unsigned char sum[crypto_core_ed25519_BYTES];
  if (crypto_core_ed25519_add(sum, bytes.data(), kNeutral) != 0) return std::nullopt;
  if (sodium_memcmp(sum, bytes.data(), sizeof sum) != 0) return std::nullopt;
  return Ed25519PublicKey(bytes);
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != crypto_sign_BYTES) return false;
  ensure_sodium();
  // libsodium's verification is the strict form: canonical S, no small-order R or A, and an
  // exact comparison of the recomputed R encoding.
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.bytes().data()) == 0;
}

std::expected<CheckedPayload, EnvelopeFailure> check_envelope(const TrustedKeys& keys, const SignedEnvelope& envelope) {
  auto key = keys.find(envelope.key_id);
  if (key == keys.end()) return std::unexpected(EnvelopeFailure::UnknownKey);
  auto payload = base64url_decode(envelope.payload);
  if (!payload) return std::unexpected(EnvelopeFailure::PayloadInvalid);
  auto signature = base64url_decode(envelope.signature);
  if (!signature || signature->size() != crypto_sign_BYTES) return std::unexpected(EnvelopeFailure::SignatureInvalid);
  if (!ed25519_verify(key->second, *payload, *signature)) return std::unexpected(EnvelopeFailure::SignatureInvalid);
  StrictJsonOptions options;
  // Repeated names collapse to the last one; the canonical comparison then refuses them.
  options.repeated_names = RepeatedNames::KeepLast;
  auto value = parse_strict_json(*payload, options);
  if (!value) return std::unexpected(EnvelopeFailure::PayloadInvalid);
  auto canonical = canonical_json(*value);
  if (!canonical) return std::unexpected(EnvelopeFailure::PayloadInvalid);
  if (*canonical != *payload) return std::unexpected(EnvelopeFailure::NotCanonical);
  return CheckedPayload{std::move(*payload), std::move(*value)};
}

}  // namespace quenmar::security
