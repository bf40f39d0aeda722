#include "quenmar/launcher/api/endpoints.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "quenmar/launcher/api/client.hpp"
#include "quenmar/security/base64url.hpp"
#include "quenmar/security/envelope.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"
#include "support/fake_app.hpp"

namespace api = quenmar::launcher::api;
using nlohmann::json;

#ifndef QUENMAR_TEST_ENDPOINTS

TEST(Endpoints, ReleaseBuildUsesHttpsServersAndTheSystemRoots) {
  EXPECT_FALSE(api::trusted_ca_pem());
  EXPECT_TRUE(api::new_security_api_client(api::security_api_base_url(), "1.0.18"));
  EXPECT_TRUE(api::new_security_api_client(api::accounts_api_base_url(), "1.0.18"));
  for (const auto& base : {api::game_package_base_url(), api::mods_base_url(), api::components_base_url()}) {
    auto client = api::new_download_client(base, "1.0.18");
    ASSERT_TRUE(client) << base;
    EXPECT_EQ(client->base_url.scheme(), "https");
  }
}

#else

namespace {

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(QUENMAR_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

json test_key(const std::string& name) { return json::parse(read_source("tests/peers/keys/" + name + ".json")); }

// Runs the signing tool on a document and returns its standard output.
std::string sign(const std::string& key, const std::string& document, const std::string& flags = "") {
  const std::string path = std::string(QUENMAR_BINARY_DIR) + "/endpoints_test_document.json";
  std::ofstream(path, std::ios::binary) << document;
  // The Windows command interpreter takes a leading slash for an option: the tool's path is given
  // with the system's own separators.
  const std::string tool =
      std::filesystem::path(std::string(QUENMAR_BINARY_DIR) + "/tests/peers/sign_document/sign_document")
          .make_preferred()
          .string();
  const std::string command = tool + " --key " + key + " " + flags + " " + path;
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

quenmar::security::TrustedKeys trusted(const api::PublicKeyMap& keys) {
  quenmar::security::TrustedKeys out;
  for (const auto& [id, text] : keys) {
    auto bytes = quenmar::security::base64url_decode(text);
    quenmar::security::Ed25519KeyBytes key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    out.emplace(id, *quenmar::security::Ed25519PublicKey::from_bytes(key));
  }
  return out;
}

}  // namespace

TEST(Endpoints, ThisIsTheTestBuild) { ASSERT_TRUE(api::test_endpoints()); }

TEST(Endpoints, ServersAreTheLoopbackStandInOrTheOneNamedByTheEnvironment) {
  quenmar::launcher::testing::set_environment(std::string(quenmar::launcher::kTestServerVariable), std::nullopt);
  EXPECT_EQ(api::security_api_base_url(), api::kDefaultTestServer);
  EXPECT_EQ(api::accounts_api_base_url(), api::kDefaultTestServer);

  quenmar::launcher::testing::set_environment(std::string(quenmar::launcher::kTestServerVariable),
                                              "https://127.0.0.1:51234/");
  EXPECT_EQ(api::security_api_base_url(), "https://127.0.0.1:51234");
  EXPECT_EQ(api::accounts_api_base_url(), "https://127.0.0.1:51234");
  EXPECT_EQ(api::downloads_base_url(), "https://127.0.0.1:51234/");
  EXPECT_EQ(api::game_package_base_url(), "https://127.0.0.1:51234/juego/");
  EXPECT_EQ(api::mods_base_url(), "https://127.0.0.1:51234/mods/");
  EXPECT_EQ(api::components_base_url(), "https://127.0.0.1:51234/componentes/");
  quenmar::launcher::testing::set_environment(std::string(quenmar::launcher::kTestServerVariable), std::nullopt);

  // Every address builds the client it is meant for.
  EXPECT_TRUE(api::new_security_api_client(api::security_api_base_url(), "1.0.18"));
  for (const auto& base : {api::game_package_base_url(), api::mods_base_url(), api::components_base_url()}) {
    auto client = api::new_download_client(base, "1.0.18");
    ASSERT_TRUE(client) << base;
    EXPECT_EQ(client->base_url.str(), base);
  }
}

TEST(Endpoints, EachKindTrustsExactlyItsTestKey) {
  ASSERT_EQ(sodium_init() >= 0, true);
  struct Kind {
    const api::PublicKeyMap& keys;
    std::string file;
    std::string prefix;
  };
  for (const Kind& k : {Kind{api::manifest_public_keys(), "manifest", "quenmar-manifest-"},
                        Kind{api::package_public_keys(), "package", "quenmar-package-"},
                        Kind{api::update_public_keys(), "update", "quenmar-update-"}}) {
    SCOPED_TRACE(k.file);
    ASSERT_EQ(k.keys.size(), 1u);
    const auto& [id, text] = *k.keys.begin();
    EXPECT_TRUE(std::regex_match(id, std::regex(k.prefix + "[0-9a-f]{12}")));
    const json pair = test_key(k.file);
    EXPECT_EQ(id, pair["keyId"]);
    EXPECT_EQ(text, pair["publicKey"]);

    unsigned char key[32];
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(key, sizeof key, text.data(), text.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_URLSAFE_NO_PADDING),
              0);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(text.size(), 43u);
    unsigned char sum[32];
    EXPECT_EQ(crypto_core_ed25519_add(sum, key, key), 0) << "not a curve point";
  }
  const std::string untrusted = test_key("untrusted")["keyId"];
  EXPECT_FALSE(api::manifest_public_keys().contains(untrusted));
}

TEST(Endpoints, TrustedAuthorityIsTheTestAuthority) {
  ASSERT_TRUE(api::trusted_ca_pem());
  EXPECT_EQ(*api::trusted_ca_pem(), read_source("tests/peers/certs/ca.pem"));
}

TEST(Endpoints, DocumentsSignedWithTheTestKeysPassTheEnvelopeCheck) {
  namespace sec = quenmar::security;
  // Members out of order, white space, a large number and names that sort by UTF-16 units.
  const std::string document_utf8 =
      "{ \"z\": 1e21, \"a\": [true, null, \"\xC3\xA9\"], \"\xEE\x80\x80\": 1, \"\xF0\x9F\x98\x80\": 2 }";
  struct Kind {
    const api::PublicKeyMap& keys;
    std::string name;
  };
  for (const Kind& k : {Kind{api::manifest_public_keys(), "manifest"}, Kind{api::package_public_keys(), "package"},
                        Kind{api::update_public_keys(), "update"}}) {
    SCOPED_TRACE(k.name);
    auto envelope = sec::parse_signed_envelope(sign(k.name, document_utf8));
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->key_id, k.keys.begin()->first);
    auto checked = sec::check_envelope(trusted(k.keys), *envelope);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->bytes, "{\"a\":[true,null,\"\xC3\xA9\"],\"z\":1e+21,\"\xF0\x9F\x98\x80\":2,\"\xEE\x80\x80\":1}");
  }

  auto raw = sec::parse_signed_envelope(sign("manifest", document_utf8, "--raw"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(sec::check_envelope(trusted(api::manifest_public_keys()), *raw).error(),
            sec::EnvelopeFailure::NotCanonical);

  auto untrusted = sec::parse_signed_envelope(sign("untrusted", document_utf8));
  ASSERT_TRUE(untrusted);
  EXPECT_EQ(sec::check_envelope(trusted(api::manifest_public_keys()), *untrusted).error(),
            sec::EnvelopeFailure::UnknownKey);
  // The right id does not make another key's signature good.
  auto forged = sec::parse_signed_envelope(
      sign("untrusted", document_utf8, "--key-id " + api::manifest_public_keys().begin()->first));
  ASSERT_TRUE(forged);
  EXPECT_EQ(sec::check_envelope(trusted(api::manifest_public_keys()), *forged).error(),
            sec::EnvelopeFailure::SignatureInvalid);
}

#endif  // QUENMAR_TEST_ENDPOINTS
