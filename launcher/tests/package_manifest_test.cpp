// The package manifest: error texts, path and glob rules, the reader, the manifest rules and
// the signed-envelope verification with its key ring.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quenmar/launcher/game_package/error.hpp"
#include "quenmar/launcher/game_package/manifest.hpp"
#include "quenmar/security/base64url.hpp"
#include "quenmar/security/canonical_json.hpp"

namespace quenmar::launcher::game_package {
namespace {

using Kind = GamePackageError::Kind;
using security::JsonValue;

TEST(GamePackageErrorTest, TextsAreTheCodesAndFileErrorsAddTheirPath) {
  const std::vector<std::pair<GamePackageError, std::string>> cases{
      {Kind::CONFIGURATION_INVALID, "GAME_PACKAGE_CONFIGURATION_INVALID"},
      {Kind::UNAVAILABLE, "GAME_PACKAGE_UNAVAILABLE"},
      {Kind::MANIFEST_INVALID, "GAME_PACKAGE_MANIFEST_INVALID"},
      {Kind::SIGNATURE_INVALID, "GAME_PACKAGE_SIGNATURE_INVALID"},
      {Kind::ROLLBACK, "GAME_PACKAGE_ROLLBACK"},
      {Kind::DOWNLOAD_FAILED, "GAME_PACKAGE_DOWNLOAD_FAILED"},
      {Kind::INTEGRITY_FAILED, "GAME_PACKAGE_INTEGRITY_FAILED"},
      {Kind::DISK_FULL, "GAME_PACKAGE_DISK_FULL"},
      {Kind::GAME_RUNNING, "GAME_PACKAGE_GAME_RUNNING"},
      {Kind::TARGET_INVALID, "GAME_PACKAGE_TARGET_INVALID"},
      {Kind::NOT_INSTALLED, "GAME_PACKAGE_NOT_INSTALLED"},
      {Kind::BUSY, "GAME_PACKAGE_BUSY"},
      {Kind::CONFIRMATION_REQUIRED, "GAME_PACKAGE_CONFIRMATION_REQUIRED"},
      {GamePackageError(Kind::ACCESS_DENIED, "models/gta3.img"), "GAME_PACKAGE_ACCESS_DENIED:models/gta3.img"},
      {GamePackageError(Kind::IN_USE, "gta_sa.exe"), "GAME_PACKAGE_IN_USE:gta_sa.exe"},
      {GamePackageError(Kind::WRITE_FAILED, ""), "GAME_PACKAGE_WRITE_FAILED:"},
      {GamePackageError(Kind::REMOVED, "samp.dll"), "GAME_PACKAGE_REMOVED:samp.dll"},
      // A path handed to a variant that carries none is not shown.
      {GamePackageError(Kind::BUSY, "x"), "GAME_PACKAGE_BUSY"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(PackagePathTest, AcceptsOnlySafeRelativePaths) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"gta_sa.exe", true},
      {"Mods (old)/a_b-c+d.txt", true},
      {"a/b/c/d/e/f/g/h", true},
      {"a/b/c/d/e/f/g/h/i", false},  // nine components
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"a/./b", false},
      {"a/../b", false},
      {"...", false},
      {"file.", false},
      {" name", false},
      {"name ", false},
      {"c:", false},
      {"a\\b", false},
      {"a*b", false},
      {"a?b", false},
      {"caf\xC3\xA9", false},
      {"CON.txt", false},
      {"data/nul.dat", false},
      {"Lpt1.log", false},
      {"com0", false},
      {"prn", false},
      {"com", true},
      {"lpt", true},
      {"com10", true},
      {"console", true},
      {"auxiliary", true},
      {"x.con", true},
  };
  for (const auto& [path, valid] : cases) EXPECT_EQ(validate_package_path(path), valid) << path;
}

TEST(RuntimePatternTest, MatchesWholePathsCaseInsensitively) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const std::vector<Case> cases{
      {"**/*.log", "a.log", true},
      {"**/*.log", "x/y/a.log", true},
      {"**/*.log", "x/y/a.log.bak", false},
      {"cache/**", "cache/a", true},
      {"cache/**", "cache/x/y", true},
      {"cache/**", "cache/", true},
      {"cache/**", "cache", false},
      {"SAVES/*.B", "saves/gta.b", true},
      {"saves/*.b", "SAVES/GTA.B", true},
      {"*.img", "models/x.img", false},
      {"models/*.img", "models/x.img", true},
      {"*", "", true},
      {"?", "a", true},
      {"?", "/", false},
      {"?", "", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a**b", "a/x/b", true},
      {"a*b", "a/b", false},
      {"a\\b", "a\\b", true},  // a backslash is an ordinary character
      {"a/b", "a\\b", false},
      {"settings.ini", "settings.ini.old", false},
      {"x", "\xC3\x89", false},
      {"\xC3\xA9", "\xC3\x89", true},  // full Unicode lower-casing
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches_runtime_pattern(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
}

TEST(RuntimePatternTest, ManyStarsStayCheap) {
  // Backtracking without memory would take exponential time here.
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  EXPECT_FALSE(matches_runtime_pattern(pattern, std::string(400, 'a')));
  EXPECT_FALSE(matches_runtime_pattern("**a**a**a**a**a**a**a**a**a**a**b", std::string(300, 'a')));
}

std::string digest(char c) { return std::string(64, c); }

PackageManifest valid_manifest() {
  PackageManifest m;
  m.schema_version = 1;
  m.package_version = 7;
  m.issued_at = "2026-12-01T00:00:00Z";
  m.name = "Paquete oficial - GTA 1.0 US + SA-MP 0.3.7";
  m.runtime_files = {"**/*.log", "cache/**"};
  m.files = {{"gta_sa.exe", 14'383'616, digest('a')},
             {"samp.exe", 1000, digest('b')},
             {"samp.dll", 2000, digest('c')},
             {"models/gta3.img", 4'294'967'296ULL, digest('d')}};
  return m;
}

TEST(PackageManifestRulesTest, EachRuleRefusesAndItsLimitPasses) {
  struct Case {
    const char* name;
    void (*change)(PackageManifest&);
    bool valid;
  };
  const std::vector<Case> cases{
      {"as built", [](PackageManifest&) {}, true},
      {"schema 2", [](PackageManifest& m) { m.schema_version = 2; }, false},
      {"version 0", [](PackageManifest& m) { m.package_version = 0; }, false},
      {"empty name", [](PackageManifest& m) { m.name.clear(); }, false},
      {"129 characters", [](PackageManifest& m) { m.name = std::string(129, 'n'); }, false},
      {"128 two-byte characters",
       [](PackageManifest& m) {
         m.name.clear();
         for (int i = 0; i < 128; ++i) m.name += "\xC3\xB1";
       },
       true},
      {"no files", [](PackageManifest& m) { m.files.clear(); }, false},
      {"20,001 files",
       [](PackageManifest& m) {
         for (int i = 0; m.files.size() < 20'001; ++i) m.files.push_back({"f/" + std::to_string(i), 1, digest('e')});
       },
       false},
      {"20,000 files",
       [](PackageManifest& m) {
         for (int i = 0; m.files.size() < 20'000; ++i) m.files.push_back({"f/" + std::to_string(i), 1, digest('e')});
       },
       true},
      {"65 patterns", [](PackageManifest& m) { m.runtime_files.assign(65, "x/*.tmp"); }, false},
      {"64 patterns", [](PackageManifest& m) { m.runtime_files.assign(64, "x/*.tmp"); }, true},
      {"pattern from the root", [](PackageManifest& m) { m.runtime_files.push_back("/x"); }, false},
      {"pattern with ..", [](PackageManifest& m) { m.runtime_files.push_back("a/../b"); }, false},
      {"pattern with a backslash", [](PackageManifest& m) { m.runtime_files.push_back("a\\b"); }, false},
      {"empty pattern", [](PackageManifest& m) { m.runtime_files.push_back(""); }, false},
      {"129-byte pattern", [](PackageManifest& m) { m.runtime_files.push_back(std::string(129, 'p')); }, false},
      {"bad file path",
       [](PackageManifest& m) {
         m.files.push_back({"a//b", 1, digest('e')});
       },
       false},
      {"same path in other case",
       [](PackageManifest& m) {
         m.files.push_back({"Data/a.txt", 1, digest('e')});
         m.files.push_back({"data/A.TXT", 1, digest('e')});
       },
       false},
      {"same digest at two paths",
       [](PackageManifest& m) {
         m.files.push_back({"copy.exe", 1000, digest('b')});
       },
       true},
      {"4 GiB and one byte", [](PackageManifest& m) { m.files[3].size = 4'294'967'297ULL; }, false},
      {"63-digit digest", [](PackageManifest& m) { m.files[0].sha256.pop_back(); }, false},
      {"65-digit digest", [](PackageManifest& m) { m.files[0].sha256 += "a"; }, false},
      {"upper-case digest", [](PackageManifest& m) { m.files[0].sha256 = std::string(64, 'A'); }, false},
      {"file under a runtime pattern", [](PackageManifest& m) { m.runtime_files.push_back("models/*.img"); }, false},
      {"pattern that does not cross '/'", [](PackageManifest& m) { m.runtime_files.push_back("*.img"); }, true},
      {"required files in other case",
       [](PackageManifest& m) {
         m.files[0].path = "GTA_SA.EXE";
         m.files[1].path = "SAMP.EXE";
         m.files[2].path = "Samp.Dll";
       },
       true},
      {"game only inside a folder", [](PackageManifest& m) { m.files[0].path = "data/gta_sa.exe"; }, false},
      {"no samp.dll", [](PackageManifest& m) { m.files.erase(m.files.begin() + 2); }, false},
  };
  for (const auto& c : cases) {
    PackageManifest m = valid_manifest();
    c.change(m);
    auto result = validate_package_manifest(m);
    EXPECT_EQ(result.has_value(), c.valid) << c.name;
    if (!result) {
      EXPECT_EQ(result.error().to_string(), "GAME_PACKAGE_MANIFEST_INVALID") << c.name;
    }
  }
}

JsonValue manifest_json(const PackageManifest& m) {
  JsonValue files = JsonValue::array();
  for (const auto& f : m.files) files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
  return {{"schemaVersion", m.schema_version}, {"packageVersion", m.package_version},
          {"issuedAt", m.issued_at},           {"name", m.name},
          {"runtimeFiles", m.runtime_files},   {"files", files}};
}

TEST(PackageManifestReaderTest, ReadsObjectAndArrayFormsAndRefusesEverythingElse) {
  const PackageManifest expected = valid_manifest();
  const JsonValue object = manifest_json(expected);
  ASSERT_EQ(package_manifest_from_json(object).value(), expected);

  JsonValue array =
      JsonValue::array({1, 7, expected.issued_at, expected.name, expected.runtime_files, JsonValue::array()});
  for (const auto& f : expected.files) array[5].push_back(JsonValue::array({f.path, f.size, f.sha256}));
  EXPECT_EQ(package_manifest_from_json(array).value(), expected);

  struct Case {
    const char* name;
    void (*change)(JsonValue&);
  };
  const std::vector<Case> refused{
      {"unknown key", [](JsonValue& v) { v["extra"] = 1; }},
      {"missing key", [](JsonValue& v) { v.erase("issuedAt"); }},
      {"unknown key in a file", [](JsonValue& v) { v["files"][0]["mode"] = "x"; }},
      {"missing key in a file", [](JsonValue& v) { v["files"][1].erase("sha256"); }},
      {"negative size", [](JsonValue& v) { v["files"][0]["size"] = -1; }},
      {"fractional size", [](JsonValue& v) { v["files"][0]["size"] = 1.5; }},
      {"size as text", [](JsonValue& v) { v["files"][0]["size"] = "1"; }},
      {"schema beyond 32 bits", [](JsonValue& v) { v["schemaVersion"] = 4'294'967'297ULL; }},
      {"name not text", [](JsonValue& v) { v["name"] = nullptr; }},
      {"patterns not a list", [](JsonValue& v) { v["runtimeFiles"] = "*.log"; }},
      {"file as text", [](JsonValue& v) { v["files"][0] = "gta_sa.exe"; }},
      {"array of five",
       [](JsonValue& v) {
         v = JsonValue::array({1, 7, "t", "n", JsonValue::array()});
       }},
      {"file array of two",
       [](JsonValue& v) {
         v["files"][0] = JsonValue::array({"gta_sa.exe", 1});
       }},
      {"not a record", [](JsonValue& v) { v = 7; }},
  };
  for (const auto& c : refused) {
    JsonValue value = object;
    c.change(value);
    EXPECT_FALSE(package_manifest_from_json(value).has_value()) << c.name;
  }
}

// The test build's package key (tests/peers/keys/package.json).
constexpr const char* kKeyId = "quenmar-package-9db13b2bfa47";
constexpr const char* kPublicKey = "euMj4rJhurfa0WYeO0GmDvwq5jGs8nqfybYSkk-O5QI";
constexpr const char* kSeed = "K_JraxaCjO1gM7qIG4C2SZncV8HkOqBb1c7CVlGVs_g";

std::string sign(std::string_view payload) {
  if (sodium_init() < 0) std::abort();
  const auto seed = *security::base64url_decode(kSeed);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), sk);
  return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
}

std::string envelope_text(std::string_view payload_b64, std::string_view signature_b64,
                          std::string_view key_id = kKeyId) {
  return nlohmann::ordered_json{{"payload", payload_b64}, {"signature", signature_b64}, {"keyId", key_id}}.dump();
}

// An envelope over the payload bytes as given, signed with the test key.
std::string signed_payload(std::string_view payload, std::string_view key_id = kKeyId) {
  return envelope_text(security::base64url_encode(payload), security::base64url_encode(sign(payload)), key_id);
}

std::string canonical_manifest(std::uint64_t version) {
  PackageManifest m = valid_manifest();
  m.package_version = version;
  return security::canonical_json(manifest_json(m)).value();
}

PackageKeyRing test_ring() { return package_trusted_keys(kKeyId, kPublicKey).value(); }

GamePackageError::Kind verify_error(std::string_view bytes, std::uint64_t minimum = 0,
                                    const PackageKeyRing& ring = test_ring()) {
  auto result = verify_signed_manifest(bytes, ring, minimum);
  EXPECT_FALSE(result.has_value());
  return result ? Kind::REMOVED : result.error().kind();
}

TEST(PackageVerifierTest, AcceptsTheSignedManifestAndGivesTheEnvelopeAsReceived) {
  const std::string payload = canonical_manifest(7);
  const std::string bytes = signed_payload(payload);
  auto verified = verify_signed_manifest(bytes, package_trusted_keys().value(), 7);
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->manifest, [] {
    PackageManifest m = valid_manifest();
    return m;
  }());
  EXPECT_EQ(verified->envelope.payload, security::base64url_encode(payload));
  EXPECT_EQ(verified->envelope.signature, security::base64url_encode(sign(payload)));
  EXPECT_EQ(verified->envelope.key_id, kKeyId);
  // The stored form of that envelope verifies the same way.
  EXPECT_TRUE(verify_signed_manifest(security::encode_signed_envelope(verified->envelope).value(), test_ring(), 7));
}

TEST(PackageVerifierTest, RollbackFloorAcceptsEqualVersionsOnly) {
  EXPECT_TRUE(verify_signed_manifest(signed_payload(canonical_manifest(7)), test_ring(), 7));
  EXPECT_EQ(verify_error(signed_payload(canonical_manifest(6)), 7), Kind::ROLLBACK);
  EXPECT_TRUE(verify_signed_manifest(signed_payload(canonical_manifest(1)), test_ring(), 0));
  // Version 0 fails the manifest rules before the floor is looked at.
  EXPECT_EQ(verify_error(signed_payload(canonical_manifest(0)), 0), Kind::MANIFEST_INVALID);
}

TEST(PackageVerifierTest, EachStepGivesItsOutcome) {
  const std::string payload = canonical_manifest(7);
  const std::string payload_b64 = security::base64url_encode(payload);
  const std::string signature = sign(payload);
  const std::string signature_b64 = security::base64url_encode(signature);
  auto padded = [](std::string text) {
    while (text.size() % 4 != 0) text += '=';
    return text;
  };
  // One character of the standard alphabet in place of the first.
  auto standard = [](std::string text, const char* c) { return text.replace(0, 1, c); };

  struct Case {
    const char* name;
    std::string bytes;
    Kind kind;
  };
  const std::vector<Case> cases{
      {"not JSON", "this is not an envelope", Kind::MANIFEST_INVALID},
      {"envelope with an extra member",
       nlohmann::ordered_json{{"payload", payload_b64}, {"signature", signature_b64}, {"keyId", kKeyId}, {"x", 1}}
           .dump(),
       Kind::MANIFEST_INVALID},
      {"right key, other key id", signed_payload(payload, "quenmar-package-000000000000"), Kind::SIGNATURE_INVALID},
      {"key id in other case", signed_payload(payload, "QUENMAR-PACKAGE-9DB13B2BFA47"), Kind::SIGNATURE_INVALID},
      {"padded payload",
       [&] {
         // A version with one or two more digits gives a payload whose text has padding.
         std::string other = canonical_manifest(10);
         if (security::base64url_encode(other).size() % 4 == 0) other = canonical_manifest(100);
         return envelope_text(padded(security::base64url_encode(other)), security::base64url_encode(sign(other)));
       }(),
       Kind::MANIFEST_INVALID},
      {"payload with '+'", envelope_text(standard(payload_b64, "+"), signature_b64), Kind::MANIFEST_INVALID},
      {"payload with '/'", envelope_text(standard(payload_b64, "/"), signature_b64), Kind::MANIFEST_INVALID},
      {"padded signature", envelope_text(payload_b64, padded(signature_b64)), Kind::SIGNATURE_INVALID},
      {"signature with '+'", envelope_text(payload_b64, standard(signature_b64, "+")), Kind::SIGNATURE_INVALID},
      {"signature with '/'", envelope_text(payload_b64, standard(signature_b64, "/")), Kind::SIGNATURE_INVALID},
      {"63-byte signature", envelope_text(payload_b64, security::base64url_encode(signature.substr(0, 63))),
       Kind::SIGNATURE_INVALID},
      {"65-byte signature", envelope_text(payload_b64, security::base64url_encode(signature + "x")),
       Kind::SIGNATURE_INVALID},
      {"signature of other bytes", envelope_text(payload_b64, security::base64url_encode(sign(payload + " "))),
       Kind::SIGNATURE_INVALID},
      {"signed bytes not JSON", signed_payload("{\"schemaVersion\":"), Kind::MANIFEST_INVALID},
      {"keys out of canonical order", signed_payload([&] {
         auto reordered = nlohmann::ordered_json::parse(payload);
         auto files = reordered["files"];
         reordered.erase("files");
         reordered["files"] = files;
         return reordered.dump();
       }()),
       Kind::MANIFEST_INVALID},
      {"extra white space", signed_payload(" " + payload), Kind::MANIFEST_INVALID},
      {"canonical but an unknown key",
       signed_payload(security::canonical_json([] {
                        JsonValue v = manifest_json(valid_manifest());
                        v["extra"] = true;
                        return v;
                      }())
                          .value()),
       Kind::MANIFEST_INVALID},
      {"canonical but breaking a rule",
       signed_payload(security::canonical_json([] {
                        JsonValue v = manifest_json(valid_manifest());
                        v["schemaVersion"] = 2;
                        return v;
                      }())
                          .value()),
       Kind::MANIFEST_INVALID},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_error(c.bytes), c.kind) << c.name;
}

TEST(PackageVerifierTest, KeyThatIsNotAPointIsAConfigurationFault) {
  security::Ed25519KeyBytes bytes{};
  for (int first = 0; first < 256; ++first) {
    bytes[0] = static_cast<std::uint8_t>(first);
    if (!security::Ed25519PublicKey::from_bytes(bytes)) break;
  }
  ASSERT_FALSE(security::Ed25519PublicKey::from_bytes(bytes));
  const PackageKeyRing ring{{kKeyId, bytes}};
  EXPECT_EQ(verify_error(signed_payload(canonical_manifest(7)), 0, ring), Kind::CONFIGURATION_INVALID);
  // An unknown key id is still a signature failure, looked up before the key is decoded.
  EXPECT_EQ(verify_error(signed_payload(canonical_manifest(7), "other"), 0, ring), Kind::SIGNATURE_INVALID);
}

TEST(PackageKeyRingTest, TrimsTheKeyTextAndNeedsExactly32Bytes) {
  auto ring = package_trusted_keys(kKeyId, std::string(" \t") + kPublicKey + " \n");
  ASSERT_TRUE(ring.has_value());
  ASSERT_EQ(ring->size(), 1u);
  EXPECT_EQ(ring->begin()->first, kKeyId);
  EXPECT_EQ(security::base64url_encode(std::string(ring->begin()->second.begin(), ring->begin()->second.end())),
            kPublicKey);
  EXPECT_EQ(package_trusted_keys().value(), *ring);

  const std::vector<std::string> refused{security::base64url_encode(std::string(31, 'k')),
                                         security::base64url_encode(std::string(33, 'k')),
                                         std::string(kPublicKey) + "=",
                                         std::string(kPublicKey).replace(0, 1, "+"),
                                         "",
                                         "not base64url!"};
  for (const auto& text : refused) {
    auto result = package_trusted_keys(kKeyId, text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().to_string(), "GAME_PACKAGE_CONFIGURATION_INVALID");
  }
}

}  // namespace
}  // namespace quenmar::launcher::game_package
