// The signed envelope every trusted document travels in: the canonical JSON bytes of the
// document and their Ed25519 signature, both as strict base64url, with the signing key's id.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quenmar/security/strict_json.hpp"

namespace quenmar::security {

struct SignedEnvelope {
  std::string payload;    // base64url of the signed document bytes
  std::string signature;  // base64url of the 64-byte signature
  std::string key_id;     // JSON key "keyId"
  friend bool operator==(const SignedEnvelope&, const SignedEnvelope&) = default;
};

// Reads an envelope from bytes: one JSON value with only white space around it.
std::expected<SignedEnvelope, JsonError> parse_signed_envelope(std::string_view bytes);

// Reads an envelope from an already parsed value: an object with exactly the members
// "payload", "signature" and "keyId" (any order, each once, all strings), or an array of
// exactly those three strings in that order.
std::expected<SignedEnvelope, JsonError> signed_envelope_from_json(const JsonValue& value);
std::expected<SignedEnvelope, JsonError> signed_envelope_from_node(const JsonNode& value);

// The compact form {"payload":…,"signature":…,"keyId":…}; fails only when a field is not UTF-8.
std::expected<std::string, JsonError> encode_signed_envelope(const SignedEnvelope& envelope);

// The envelope as a JSON object with its three members in order, for the pretty-printed
// state files that keep one.
nlohmann::ordered_json signed_envelope_to_json(const SignedEnvelope& envelope);

using Ed25519KeyBytes = std::array<std::uint8_t, 32>;

// A trusted Ed25519 public key whose encoding is known to decode to a curve point. A point
// of small order is accepted here and refused by every verification.
class Ed25519PublicKey {
 public:
  static std::optional<Ed25519PublicKey> from_bytes(const Ed25519KeyBytes& bytes);
  const Ed25519KeyBytes& bytes() const { return bytes_; }

 private:
  explicit Ed25519PublicKey(const Ed25519KeyBytes& bytes) : bytes_(bytes) {}
  Ed25519KeyBytes bytes_;
};

// Strict Ed25519 (RFC 8032): S must be canonical, R and the key must not be of small order,
// and [S]B - [k]A must encode to R exactly (no cofactor).
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, std::string_view signature);

// Trusted keys by id; an id is matched as exact bytes.
using TrustedKeys = std::map<std::string, Ed25519PublicKey, std::less<>>;

// Where the shared envelope check stopped; each verifier maps these to its own codes.
enum class EnvelopeFailure {
  UnknownKey,        // no trusted key has the id
  PayloadInvalid,    // payload not base64url, not JSON, or not writable in canonical form
  SignatureInvalid,  // signature not base64url of 64 bytes, or it does not verify
  NotCanonical,      // the payload bytes differ from the canonical form of their own value
};

struct CheckedPayload {
  std::string bytes;  // exactly the signed bytes
  JsonValue value;    // their parsed value, for the verifier's own document reader
};

// Runs the common steps in their order: key, payload text, signature text, signature,
// JSON reading, canonical comparison. The document's own decoding and rules come after.
std::expected<CheckedPayload, EnvelopeFailure> check_envelope(const TrustedKeys& keys, const SignedEnvelope& envelope);

}  // namespace quenmar::security
