// The package manifest fetch against the stand-in downloads server (limits, the stored copy and
// the floor), and the status check's rule that a check overlapping a change of the folder never
// records it as verified.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <fstream>

#include "../../tests/peers/community_server/harness.hpp"
#include "quenmar/launcher/state/app_state.hpp"
#include "quenmar/launcher/game_package/fetch.hpp"
#include "quenmar/launcher/game_package/service.hpp"
#include "quenmar/security/base64url.hpp"
#include "quenmar/security/canonical_json.hpp"
#include "quenmar/security/file_services.hpp"
#include "quenmar/launcher/platform/test_settings.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher::game_package {
namespace {

namespace fs = std::filesystem;
using Kind = GamePackageError::Kind;
using peers::CommunityServer;
using testing::FakeApp;
using testing::TempDir;
using Json = nlohmann::ordered_json;

// The test build's package key (tests/peers/keys/package.json).
constexpr const char* kKeyId = "quenmar-package-9db13b2bfa47";
constexpr const char* kSeed = "K_JraxaCjO1gM7qIG4C2SZncV8HkOqBb1c7CVlGVs_g";

const std::map<std::string, std::string> kFiles = {
    {"gta_sa.exe", "MZ game"}, {"samp.exe", "MZ client"}, {"samp.dll", "MZ library"}};

std::string envelope(std::uint64_t version) {
  Json files = Json::array();
  for (const auto& [path, content] : kFiles)
    files.push_back({{"path", path}, {"size", content.size()}, {"sha256", security::sha256_hex(content)}});
  Json manifest = {{"schemaVersion", 1},
                   {"packageVersion", version},
                   {"issuedAt", "2026-12-01T00:00:00Z"},
                   {"name", "Paquete - GTA 1.0 + SA-MP 0.3.7"},
                   {"runtimeFiles", Json::array()},
                   {"files", files}};
  const std::string payload = security::canonical_json(security::JsonValue::parse(manifest.dump())).value();
  if (sodium_init() < 0) std::abort();
  const auto seed = *security::base64url_decode(kSeed);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), sk);
  return Json{
      {"payload", security::base64url_encode(payload)},
      {"signature", security::base64url_encode(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig))},
      {"keyId", kKeyId}}
      .dump();
}

std::unique_ptr<CommunityServer> serve(const std::vector<Json>& answers) {
  Json responses = Json::array();
  for (const auto& a : answers) responses.push_back(a);
  auto server = CommunityServer::start(
      Json{{"routes", {{{"method", "GET"}, {"path", "/juego/juego.json"}, {"responses", responses}}}}});
  if (!server) throw std::runtime_error(server.error());
  return std::move(*server);
}

std::expected<VerifiedPackageManifest, GamePackageError> fetch(const CommunityServer& server, PackageState& state) {
  auto client = new_package_download_client(server.url() + "/juego/", "1.0.18");
  EXPECT_TRUE(client);
  return fetch_package_manifest(*client, package_trusted_keys().value(), state);
}

PackageState stored(std::uint64_t floor, std::uint64_t version) {
  PackageState state;
  state.max_version = floor;
  state.envelope = security::parse_signed_envelope(envelope(version)).value();
  return state;
}

TEST(PackageManifestFetch, BodyLimitIsCountedByTheBytesAndNeverFallsBack) {
  // The envelope padded with white space to exactly the limit passes; one byte more does not,
  // and the stored envelope is not used instead.
  std::string body = envelope(5);
  body.resize(kPackageManifestLimit, ' ');
  auto server = serve({{{"body", body}}, {{"body", body + " "}, {"chunkSize", 65536}}});
  PackageState state = stored(5, 5);
  EXPECT_TRUE(fetch(*server, state));
  PackageState before = state;
  auto refused = fetch(*server, state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::MANIFEST_INVALID);
  EXPECT_EQ(state, before);
}

TEST(PackageManifestFetch, UnavailableServerFallsBackToTheStoredEnvelope) {
  for (int status : {304, 503}) {
    auto server = serve({{{"status", status}, {"body", envelope(9)}}});
    PackageState state = stored(7, 7);
    auto verified = fetch(*server, state);
    ASSERT_TRUE(verified) << status;
    EXPECT_EQ(verified->manifest.package_version, 7u);
    EXPECT_EQ(state.max_version, 7u);
    EXPECT_EQ(state.envelope, stored(7, 7).envelope);

    PackageState empty;
    auto unavailable = fetch(*server, empty);
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().kind(), Kind::UNAVAILABLE);
    EXPECT_EQ(empty, PackageState{});
  }
}

TEST(PackageManifestFetch, FloorRisesWithANewerManifestAndRefusesAnOlderOne) {
  auto server = serve({{{"body", envelope(8)}}, {{"body", envelope(6)}}});
  PackageState state = stored(7, 7);
  ASSERT_TRUE(fetch(*server, state));
  EXPECT_EQ(state.max_version, 8u);
  EXPECT_EQ(state.envelope, security::parse_signed_envelope(envelope(8)).value());
  auto rollback = fetch(*server, state);
  ASSERT_FALSE(rollback);
  EXPECT_EQ(rollback.error().kind(), Kind::ROLLBACK);
  EXPECT_EQ(state.max_version, 8u);
}

// An application that lets another operation take and give back the game-folder flag while the
// inspection hashes, as an install or a mod removal running beside the check would.
class BusyMeanwhileApp : public FakeApp {
 public:
  using FakeApp::FakeApp;
  state::AppState* app_state = nullptr;
  bool interfere = false;
  void emit(const std::string& event, const shell::Json& payload) override {
    if (interfere && event == "game-package-progress") (void)app_state->package_operation_running.try_take();
    FakeApp::emit(event, payload);
  }
};

TEST(PackageStatusCheck, ACheckOverlappingAChangeOfTheFolderIsNotRecordedAsVerified) {
  auto server = serve({{{"body", envelope(3)}}});
  ::setenv("QUENMAR_TEST_SERVER", server->url().c_str(), 1);
  quenmar::launcher::load_test_settings();
  TempDir dir;
  const fs::path game = dir.path() / "game";
  for (const auto& [path, content] : kFiles) {
    fs::create_directories(game);
    std::ofstream(game / path) << content;
  }
  BusyMeanwhileApp app(dir.path());
  auto app_state = std::make_shared<state::AppState>();
  fs::create_directories(*app.app_data_dir());
  app_state->settings_path = *app.app_data_dir() / "settings.json";
  (*app_state->settings.write())->installation = game;
  **app_state->snapshot.write() = state::initial_snapshot(**app_state->settings.read());
  app.app_state = app_state.get();

  for (bool interfere : {false, true}) {
    app.interfere = interfere;
    auto snapshot = check_game_package(app, *app_state, false);
    ASSERT_TRUE(snapshot) << snapshot.error().to_string();
    EXPECT_EQ(snapshot->state, PackageStatus::Verified);
    const auto verified = **app_state->verified_installation.lock();
    const auto versions = (*app_state->snapshot.read())->installation->game_version;
    if (interfere) {
      EXPECT_EQ(verified, std::nullopt);
      EXPECT_EQ(versions, std::nullopt);
    } else {
      EXPECT_EQ(verified, game);
      EXPECT_EQ(versions, "1.0");
    }
  }
  ::unsetenv("QUENMAR_TEST_SERVER");
  quenmar::launcher::load_test_settings();
}

}  // namespace
}  // namespace quenmar::launcher::game_package
