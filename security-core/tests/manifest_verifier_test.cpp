#include "quenmar/security/manifest_verifier.hpp"

#include <sodium.h>

#include <string>

#include <gtest/gtest.h>

#include "fixtures/envelope/test_manifest.hpp"
#include "fixtures/envelope/test_signer.hpp"
#include "quenmar/security/base64url.hpp"
#include "quenmar/security/file_services.hpp"

namespace quenmar::security {
namespace {

using testing::kManifestNow;
using testing::TestSigner;
using testing::valid_manifest_json;

const std::string kManifestKey = "quenmar-manifest-0123456789ab";
const std::string kPackageKey = "quenmar-package-0123456789ab";

Ed25519KeyBytes not_a_point() {
  Ed25519KeyBytes bytes{};
  bytes[0] = 2;
  return bytes;
}

// y = -1 with the sign bit of x set: x is 0, so the encoding is not canonical.
Ed25519KeyBytes negative_zero() {
  Ed25519KeyBytes bytes;
  bytes.fill(0xff);
  bytes[0] = 0xec;
  return bytes;
}

TEST(ManifestVerifierCreation, ChecksKeysThenCountThenVersion) {
  const TestSigner signer(1);
  const struct {
    std::map<std::string, Ed25519KeyBytes> keys;
    const char* version;
    const char* error;  // nullptr: built
  } cases[] = {
      {{{kManifestKey, signer.public_key()}}, "1.0.18", nullptr},
      {{}, "1.0.18", "at least one manifest public key is required"},
      {{}, "1.0", "at least one manifest public key is required"},
      {{{kManifestKey, not_a_point()}}, "1.0", "manifest public key is invalid"},
      {{{kManifestKey, negative_zero()}}, "1.0.18", "manifest public key is invalid"},
      {{{"a", signer.public_key()}, {"b", not_a_point()}}, "1.0.18", "manifest public key is invalid"},
      {{{kManifestKey, signer.public_key()}}, "1.0", "launcher version is invalid"},
  };
  for (const auto& c : cases) {
    auto verifier = ManifestVerifier::create(c.keys, c.version);
    if (c.error == nullptr) {
      ASSERT_TRUE(verifier.has_value());
      EXPECT_EQ(verifier->launcher_version(), *parse_semver(c.version));
      EXPECT_EQ(verifier->trusted_keys().size(), c.keys.size());
    } else {
      ASSERT_FALSE(verifier.has_value()) << c.error;
      EXPECT_EQ(verifier.error(), SecurityError::invalid_data(c.error));
    }
  }
}

class ManifestVerification : public ::testing::Test {
 protected:
  TestSigner signer{1};
  ManifestVerifier verifier = ManifestVerifier::create({{kManifestKey, signer.public_key()}}, "1.0.18").value();

  std::string code(const SignedEnvelope& envelope, UtcTime now = kManifestNow, std::uint64_t floor = 0,
                   bool offline = false) const {
    auto result = verifier.verify_envelope(envelope, now, floor, offline);
    return result ? "OK" : result.error().detail();
  }
};

TEST_F(ManifestVerification, ReturnsTheManifestWithItsSignedBytesAndTheirDigest) {
  const SignedEnvelope envelope = signer.envelope_of(valid_manifest_json(), kManifestKey);
  auto verified = verifier.verify_envelope_online(envelope, kManifestNow, 7);
  ASSERT_TRUE(verified.has_value()) << verified.error().to_string();
  EXPECT_EQ(verified->manifest.manifest_version, 7u);
  EXPECT_EQ(verified->payload, *base64url_decode(envelope.payload));
  EXPECT_EQ(verified->payload, *canonical_json(valid_manifest_json()));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verified->payload.data()),
                     verified->payload.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  EXPECT_EQ(verified->payload_sha256, hex);
}

TEST_F(ManifestVerification, CodesFollowTheOrderOfTheChecks) {
  const JsonValue document = valid_manifest_json();
  const SignedEnvelope good = signer.envelope_of(document, kManifestKey);
  JsonValue missing_field = document;
  missing_field.erase("scan");
  JsonValue schema_two = document;
  schema_two["schemaVersion"] = 2;
  schema_two["extra"] = true;  // the unknown key is reported, not the unsupported version
  JsonValue unsupported = document;
  unsupported["schemaVersion"] = 2;
  const struct {
    SignedEnvelope envelope;
    const char* code;
  } cases[] = {
      {good, "OK"},
      {TestSigner(9).envelope_of(document, kPackageKey), "MANIFEST_KEY_UNKNOWN"},
      {{good.payload + "=", good.signature + "!", kManifestKey}, "MANIFEST_PAYLOAD_INVALID"},
      {{good.payload, good.signature.substr(0, 85) + "B", kManifestKey}, "MANIFEST_SIGNATURE_INVALID"},
      {{base64url_encode("not json"), good.signature, kManifestKey}, "MANIFEST_SIGNATURE_INVALID"},
      {signer.envelope("not json", kManifestKey), "MANIFEST_PAYLOAD_INVALID"},
      {signer.envelope(document.dump(2), kManifestKey), "MANIFEST_PAYLOAD_NOT_CANONICAL"},
      {signer.envelope_of(missing_field, kManifestKey), "MANIFEST_SCHEMA_INVALID"},
      {signer.envelope_of(schema_two, kManifestKey), "MANIFEST_SCHEMA_INVALID"},
      {signer.envelope_of(unsupported, kManifestKey), "MANIFEST_SCHEMA_UNSUPPORTED"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.envelope), c.code) << c.code;
  EXPECT_EQ(code(good, kManifestNow, 8), "MANIFEST_DOWNGRADE");
}

TEST_F(ManifestVerification, SmallOrderTrustedKeyFailsAtTheSignature) {
  Ed25519KeyBytes neutral{};
  neutral[0] = 1;
  auto weak = ManifestVerifier::create({{kManifestKey, neutral}}, "1.0.18");
  ASSERT_TRUE(weak.has_value());
  auto result = weak->verify_envelope_online(signer.envelope_of(valid_manifest_json(), kManifestKey), kManifestNow, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail(), "MANIFEST_SIGNATURE_INVALID");
}

TEST_F(ManifestVerification, StoredEnvelopeGetsTheOfflineGrace) {
  // validUntil 2025-01-02T00:00:00Z, offline grace 86,400 s.
  const SignedEnvelope envelope = signer.envelope_of(valid_manifest_json(), kManifestKey);
  const UtcTime later = testing::kManifestNow + std::chrono::hours(24);  // 12:00 the next day
  auto online = verifier.verify_envelope_online(envelope, later, 0);
  ASSERT_FALSE(online.has_value());
  EXPECT_EQ(online.error().detail(), "MANIFEST_EXPIRED");
  EXPECT_TRUE(verifier.verify_envelope_offline(envelope, later, 0).has_value());
  EXPECT_EQ(code(envelope, later + std::chrono::hours(12), 0, true), "MANIFEST_EXPIRED");
}

}  // namespace
}  // namespace quenmar::security
