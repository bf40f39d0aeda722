// The signed update metadata: the verifier's steps in their order and the document's rules.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <string>

#include "quenmar/launcher/updater/metadata.hpp"
#include "quenmar/security/base64url.hpp"
#include "quenmar/security/canonical_json.hpp"
#include "quenmar/security/strict_json.hpp"

namespace quenmar::launcher::updater {
namespace {

using Json = security::JsonValue;
using Error = UpdateMetadataError;
using namespace std::chrono_literals;

constexpr const char* kKeyId = "quenmar-update-0123456789ab";

// 2026-06-01T00:00:00Z
const security::UtcTime kNow = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1};

class Signer {
 public:
  Signer() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_, sk_);
  }
  std::string public_key_text() const {
    return security::base64url_encode(std::string(reinterpret_cast<const char*>(pk_), 32));
  }
  UpdateTrustedKeys keys() const { return update_trusted_keys(kKeyId, public_key_text()).value(); }
  std::string sign_raw(const std::string& payload) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), sk_);
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
  SignedUpdateMetadata sign(const std::string& payload, std::string key_id = kKeyId) const {
    return {security::base64url_encode(payload), security::base64url_encode(sign_raw(payload)), std::move(key_id)};
  }
  SignedUpdateMetadata sign(const Json& document) const { return sign(security::canonical_json(document).value()); }

 private:
  unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk_[crypto_sign_SECRETKEYBYTES];
};

Json valid_document() {
  return {{"schemaVersion", 1},
          {"version", "1.0.19"},
          {"minimumLauncherVersion", "1.0.0"},
          {"issuedAt", "2026-05-01T00:00:00Z"},
          {"expiresAt", "2026-07-01T00:00:00Z"},
          {"artifactUrl", "https://descargas.example/launcher/Quenmar-1.0.19.exe"},
          {"artifactSha256", std::string(64, 'a')},
          {"updaterSignature", "dW50cnVzdGVk"}};
}

TEST(UpdateMetadataVerifier, StopsAtTheFirstFailingStepWithItsKind) {
  const Signer signer;
  const Signer other;
  const auto keys = signer.keys();
  const std::string canonical = security::canonical_json(valid_document()).value();
  auto with = [&](auto change) {
    Json document = valid_document();
    change(document);
    return signer.sign(document);
  };
  auto tampered_signature = signer.sign(canonical);
  tampered_signature.signature = signer.sign(canonical + " ").signature;
  auto padded_signature = signer.sign(canonical);
  padded_signature.signature += "=";
  auto short_signature = signer.sign(canonical);
  short_signature.signature = security::base64url_encode(std::string(63, 'x'));
  auto padded_payload = signer.sign(canonical);
  padded_payload.payload += "=";
  // Too large, and badly signed: the size decides, before the signature is looked at.
  auto oversized = signer.sign(std::string(kUpdatePayloadMaxBytes + 1, ' '));
  oversized.signature = tampered_signature.signature;
  // At the limit the size passes and the signature decides.
  auto at_limit = signer.sign(std::string(kUpdatePayloadMaxBytes, ' '));
  at_limit.signature = tampered_signature.signature;
  nlohmann::ordered_json reversed = nlohmann::ordered_json::object();
  const Json document = valid_document();
  for (auto it = document.rbegin(); it != document.rend(); ++it) reversed[it.key()] = *it;
  const std::string unsorted = reversed.dump();
  const std::string repeated = "{\"version\":\"1.0.19\"," + canonical.substr(1);

  struct Case {
    const char* name;
    SignedUpdateMetadata signed_metadata;
    std::optional<Error> error;
  } cases[] = {
      {"valid", signer.sign(canonical), std::nullopt},
      {"unknown key id", signer.sign(canonical, "quenmar-update-0123456789AB"), Error::SignatureInvalid},
      {"signed by another key", other.sign(canonical), Error::SignatureInvalid},
      {"signature over other bytes", tampered_signature, Error::SignatureInvalid},
      {"padded signature", padded_signature, Error::SignatureInvalid},
      {"63-byte signature", short_signature, Error::SignatureInvalid},
      {"padded payload", padded_payload, Error::MetadataInvalid},
      {"payload one byte too large", oversized, Error::MetadataInvalid},
      {"payload at the limit", at_limit, Error::SignatureInvalid},
      {"space after a colon", signer.sign(std::string(canonical).insert(canonical.find(':') + 1, " ")),
       Error::MetadataInvalid},
      {"members out of order", signer.sign(unsorted), Error::MetadataInvalid},
      {"repeated key", signer.sign(repeated), Error::MetadataInvalid},
      {"ninth key", with([](Json& d) { d["channel"] = "stable"; }), Error::MetadataInvalid},
      {"missing key", with([](Json& d) { d.erase("updaterSignature"); }), Error::MetadataInvalid},
      {"negative schema", with([](Json& d) { d["schemaVersion"] = -1; }), Error::MetadataInvalid},
      {"fractional schema", with([](Json& d) { d["schemaVersion"] = 1.5; }), Error::MetadataInvalid},
      {"schema beyond 32 bits", with([](Json& d) { d["schemaVersion"] = 4294967297ull; }), Error::MetadataInvalid},
      {"schema 2", with([](Json& d) { d["schemaVersion"] = 2; }), Error::MetadataInvalid},
      {"version as a number", with([](Json& d) { d["version"] = 19; }), Error::MetadataInvalid},
      {"with its artifact size", with([](Json& d) { d["artifactSize"] = 1048576; }), std::nullopt},
      {"artifact size as text", with([](Json& d) { d["artifactSize"] = "1048576"; }), Error::MetadataInvalid},
      {"expired", with([](Json& d) { d["expiresAt"] = "2026-05-31T00:00:00Z"; }), Error::OutsideValidity},
      {"launcher too old", with([](Json& d) { d["minimumLauncherVersion"] = "1.0.19"; }), Error::LauncherBelowMinimum},
  };
  for (const auto& c : cases) {
    auto result = verify_signed_update_metadata(c.signed_metadata, keys, kNow, "1.0.18");
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
  auto verified = verify_signed_update_metadata(signer.sign(canonical), keys, kNow, "1.0.18").value();
  EXPECT_EQ(verified.version, "1.0.19");
  EXPECT_EQ(verified.artifact_url, "https://descargas.example/launcher/Quenmar-1.0.19.exe");
  EXPECT_EQ(verified.download_limit(), kArtifactMaxBytes);
}

TEST(UpdateMetadataRules, AreJudgedInOrderWithTheirKinds) {
  struct Case {
    const char* name;
    const char* key;
    Json value;
    std::optional<Error> error;
    const char* current = "1.0.18";
  } cases[] = {
      {"upper-case digest", "artifactSha256", std::string(64, 'A'), std::nullopt},
      {"63-digit digest", "artifactSha256", std::string(63, 'a'), Error::MetadataInvalid},
      {"65-digit digest", "artifactSha256", std::string(65, 'a'), Error::MetadataInvalid},
      {"digest with a g", "artifactSha256", std::string(63, 'a') + "g", Error::MetadataInvalid},
      {"longest updater signature", "updaterSignature", std::string(8192, 's'), std::nullopt},
      {"empty updater signature", "updaterSignature", "", Error::MetadataInvalid},
      {"updater signature too long", "updaterSignature", std::string(8193, 's'), Error::MetadataInvalid},
      {"http address", "artifactUrl", "http://descargas.example/a.exe", Error::MetadataInvalid},
      {"upper-case scheme", "artifactUrl", "HTTPS://descargas.example/a.exe", std::nullopt},
      {"relative address", "artifactUrl", "/launcher/a.exe", Error::MetadataInvalid},
      {"user name", "artifactUrl", "https://user@descargas.example/a.exe", Error::MetadataInvalid},
      {"password alone", "artifactUrl", "https://:secret@descargas.example/a.exe", Error::MetadataInvalid},
      {"version with a v", "version", "v1.0.19", Error::MetadataInvalid},
      {"version below its minimum", "minimumLauncherVersion", "1.0.20", Error::MetadataInvalid},
      {"running at the minimum", "minimumLauncherVersion", "1.0.18", std::nullopt},
      {"running below the minimum", "minimumLauncherVersion", "1.0.19", Error::LauncherBelowMinimum},
      {"running version no version", "version", "1.0.19", Error::MetadataInvalid, "1.0"},
      {"issued at not a time", "issuedAt", "2026-05-01", Error::MetadataInvalid},
      {"issued 300 s ahead", "issuedAt", "2026-06-01T00:05:00Z", std::nullopt},
      {"issued 301 s ahead", "issuedAt", "2026-06-01T00:05:01Z", Error::OutsideValidity},
      {"issued ahead, written with an offset", "issuedAt", "2026-06-01T02:05:01+02:00", Error::OutsideValidity},
      {"expires now", "expiresAt", "2026-06-01T00:00:00Z", Error::OutsideValidity},
      {"expires when issued", "issuedAt", "2026-07-01T00:00:00Z", Error::OutsideValidity},
      {"artifact size zero", "artifactSize", 0, Error::MetadataInvalid},
      {"artifact size at the ceiling", "artifactSize", kArtifactMaxBytes, std::nullopt},
      {"artifact size beyond the ceiling", "artifactSize", kArtifactMaxBytes + 1, Error::MetadataInvalid},
  };
  for (const auto& c : cases) {
    Json document = valid_document();
    document[c.key] = c.value;
    auto metadata = update_metadata_from_json(document);
    ASSERT_TRUE(metadata) << c.name;
    auto result = validate_update_metadata(*metadata, kNow, c.current);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
}

TEST(UpdateMetadataRules, ValidityWindowIsCountedToTheNanosecond) {
  auto judge = [](const char* issued, const char* expires) {
    Json document = valid_document();
    document["issuedAt"] = issued;
    document["expiresAt"] = expires;
    return validate_update_metadata(update_metadata_from_json(document).value(), kNow, "1.0.18");
  };
  EXPECT_TRUE(judge("2026-01-01T00:00:00Z", "2027-01-02T00:00:00Z"));  // exactly 366 days
  EXPECT_EQ(judge("2026-01-01T00:00:00Z", "2027-01-02T00:00:00.000000001Z").error(), Error::OutsideValidity);
  // Below the minimum is found before the clock is read: an expired document says so first.
  Json document = valid_document();
  document["minimumLauncherVersion"] = "1.0.19";
  document["expiresAt"] = "2026-05-02T00:00:00Z";
  auto metadata = update_metadata_from_json(document).value();
  EXPECT_EQ(validate_update_metadata(metadata, kNow, "1.0.18").error(), Error::LauncherBelowMinimum);
  EXPECT_EQ(validate_update_metadata(metadata, kNow, "1.0.19").error(), Error::OutsideValidity);
}

TEST(UpdateTrustedKeys, RefuseUnusableBuildSettings) {
  const Signer signer;
  const std::string good = signer.public_key_text();
  EXPECT_TRUE(update_trusted_keys(kKeyId, good));
  EXPECT_FALSE(update_trusted_keys(kKeyId, good + "A"));
  EXPECT_FALSE(update_trusted_keys(kKeyId, good.substr(0, 42)));
  EXPECT_FALSE(update_trusted_keys(kKeyId, good + "="));
  EXPECT_FALSE(update_trusted_keys("", good));
  EXPECT_FALSE(update_trusted_keys(std::string(129, 'k'), good));
  // 32 bytes that are no point of the curve.
  std::string not_a_point(32, '\0');
  not_a_point[0] = 2;
  EXPECT_FALSE(update_trusted_keys(kKeyId, security::base64url_encode(not_a_point)));
}

TEST(SignedUpdateMetadataReader, TakesOnlyTheThreeTextMembers) {
  const Json good = {{"payload", "p"}, {"signature", "s"}, {"keyId", "k"}};
  EXPECT_TRUE(signed_update_metadata_from_json(good));
  Json extra = good;
  extra["comment"] = "x";
  Json missing = good;
  missing.erase("keyId");
  Json number = good;
  number["signature"] = 5;
  for (const Json& bad : {Json(nullptr), Json::array({"p", "s", "k"}), extra, missing, number}) {
    EXPECT_FALSE(signed_update_metadata_from_json(bad)) << bad.dump();
  }
}

}  // namespace
}  // namespace quenmar::launcher::updater
