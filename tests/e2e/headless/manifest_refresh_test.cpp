// refresh_security_manifest driven black-box against the stand-in security server: the
// online path, the anti-downgrade store, the offline fallback and the response limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "community_server/harness.hpp"
#include "driver.hpp"
#include "quenmar/launcher/version.hpp"

namespace quenmar::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;
using peers::CommunityServer;

constexpr std::size_t kLimit = 2'097'152;
constexpr const char* kManifestPath = "/api/security/manifest";
// Nothing listens on port 1: every connection is refused at once.
constexpr const char* kUnreachable = "https://127.0.0.1:1";

struct ManifestSpec {
  std::uint64_t version = 5;
  SysTime valid_until = std::chrono::system_clock::now() + 24h;
  std::uint64_t grace_seconds = 86'400;
  std::uint64_t hash_concurrency = 4;  // changes the payload without changing the version
  std::string key = "manifest";        // a test key name of the signing tool
};

// The signed envelope of a valid manifest, as one line of JSON.
std::string signed_manifest(const ManifestSpec& spec) {
  const Json document = {
      {"schemaVersion", 1},
      {"manifestVersion", spec.version},
      {"issuedAt", rfc3339(spec.valid_until - 24h * 30)},
      {"validUntil", rfc3339(spec.valid_until)},
      {"minimumLauncherVersion", "1.0.0"},
      {"scan",
       {{"roots", {"."}},
        {"extensions", {"exe", "dll", "asi"}},
        {"maxFileBytes", 1048576},
        {"hashConcurrency", spec.hash_concurrency},
        {"alwaysRehash", {"gta_sa.exe", "samp.exe", "samp.dll"}},
        {"offlineGraceSeconds", spec.grace_seconds}}},
      {"policy", Json::object()},
  };
  return sign_with_test_key(document, spec.key);
}

// A manifest-state.json that holds the envelope as the last accepted one (the launcher
// computes the missing digest from the envelope when it loads the file).
std::string store_file(const std::string& envelope, std::uint64_t version, SysTime valid_until) {
  return Json{{"maximumVersion", version},
              {"maximumPayloadSha256", nullptr},
              {"lastValidUntil", rfc3339(valid_until)},
              {"lastEnvelope", Json::parse(envelope)}}
      .dump(2);
}

Json manifest_route(Json responses) {
  return {{"routes", Json::array({{{"method", "GET"}, {"path", kManifestPath}, {"responses", std::move(responses)}}})}};
}

// The manifest route answers with these, one per request; the last one repeats.
std::unique_ptr<CommunityServer> start_server(const Json& responses) {
  auto server = CommunityServer::start(manifest_route(responses));
  if (!server) throw std::runtime_error(server.error());
  return std::move(*server);
}
std::unique_ptr<CommunityServer> start_server(std::initializer_list<Json> responses) {
  Json list = Json::array();
  for (const auto& response : responses) list.push_back(response);
  return start_server(list);
}

std::string outcome(const Json& answer) {
  if (answer.contains("error")) return answer["error"].get<std::string>();
  return "ok";
}

Json manifest_version(const Json& answer) { return answer["ok"]["security"]["manifestVersion"]; }

Json snapshot_version(Driver& driver) { return manifest_version(driver.call("get_launcher_snapshot")); }

TEST(ManifestRefresh, OnlineSuccessRecordsTheManifestAndShowsItsVersion) {
  const ManifestSpec spec;
  const std::string envelope = signed_manifest(spec);
  auto server = start_server({{{"body", envelope}}});
  TempHome home;
  const fs::path state_file = home.data_dir() / "manifest-state.json";
  Driver driver(home, {{"QUENMAR_TEST_SERVER", server->url()}});

  EXPECT_TRUE(snapshot_version(driver).is_null());
  Json answer = driver.call("refresh_security_manifest");
  ASSERT_EQ(outcome(answer), "ok") << driver.stderr_text();
  EXPECT_EQ(manifest_version(answer), 5);
  EXPECT_EQ(snapshot_version(driver), 5);

  const std::string written = read_file(state_file);
  const Json stored = Json::parse(written);
  EXPECT_EQ(stored["maximumVersion"], 5);
  EXPECT_EQ(stored["maximumPayloadSha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(stored["lastValidUntil"], rfc3339(spec.valid_until));
  EXPECT_EQ(stored["lastEnvelope"], Json::parse(envelope));

  // The same manifest again is recorded again with the same content.
  ASSERT_EQ(outcome(driver.call("refresh_security_manifest")), "ok");
  EXPECT_EQ(read_file(state_file), written);

  const Json requests = server->requests_to(kManifestPath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Quenmar-Launcher/" + std::string(launcher::kLauncherVersion));
  EXPECT_FALSE(requests[0]["headers"].contains("Authorization"));
  EXPECT_EQ(driver.finish(), 0);
}

TEST(ManifestRefresh, OlderOrConflictingManifestsAreNeverRecorded) {
  const std::string v5 = signed_manifest({});
  // The server then serves an older manifest, then version 5 with another payload.
  auto server = start_server({{{"body", v5}},
                              {{"body", signed_manifest({.version = 3})}},
                              {{"body", signed_manifest({.hash_concurrency = 8})}}});
  TempHome home;
  const fs::path state_file = home.data_dir() / "manifest-state.json";
  Driver driver(home, {{"QUENMAR_TEST_SERVER", server->url()}});

  ASSERT_EQ(outcome(driver.call("refresh_security_manifest")), "ok");
  const std::string recorded = read_file(state_file);

  // Online the older one fails as a downgrade; the stored envelope is still offered and
  // takes its place, so the command succeeds with version 5 and the file stays as it was.
  Json answer = driver.call("refresh_security_manifest");
  EXPECT_EQ(outcome(answer), "ok");
  EXPECT_EQ(manifest_version(answer), 5);
  EXPECT_EQ(read_file(state_file), recorded);

  // Version 5 with other bytes passes online but the store refuses it; no fallback.
  EXPECT_EQ(outcome(driver.call("refresh_security_manifest")), "MANIFEST_VERSION_CONFLICT");
  EXPECT_EQ(read_file(state_file), recorded);
  EXPECT_EQ(snapshot_version(driver), 5);
  EXPECT_EQ(driver.finish(), 0);
}

TEST(ManifestRefresh, DowngradeWithoutAStoredFallbackFails) {
  // The stored envelope lies beyond its 7 days, so only the download counts.
  const SysTime old = std::chrono::system_clock::now() - 24h * 8;
  auto server = start_server({{{"body", signed_manifest({.version = 3})}}});
  TempHome home;
  const fs::path state_file = home.data_dir() / "manifest-state.json";
  const std::string seeded = store_file(signed_manifest({.version = 5, .valid_until = old}), 5, old);
  write_file(state_file, seeded);
  Driver driver(home, {{"QUENMAR_TEST_SERVER", server->url()}});

  EXPECT_EQ(outcome(driver.call("refresh_security_manifest")), "MANIFEST_DOWNGRADE");
  EXPECT_TRUE(snapshot_version(driver).is_null());
  EXPECT_EQ(read_file(state_file), seeded);
  EXPECT_EQ(driver.finish(), 0);
}

TEST(ManifestRefresh, UnreachableServerFallsBackToTheStoredEnvelopeWithinItsWindow) {
  const SysTime now = std::chrono::system_clock::now();
  const struct {
    const char* name;
    bool stored;
    SysTime valid_until;
    std::uint64_t grace;
    std::string outcome;
  } cases[] = {
      {"first start", false, now, 0, "SECURITY_SERVER_UNAVAILABLE"},
      {"still valid", true, now + 24h, 0, "ok"},
      {"inside its offline grace", true, now - 2h, 86'400, "ok"},
      // Offered by the store, refused by the manifest's own grace: the offline code wins.
      {"past its offline grace", true, now - 2h, 3'600, "MANIFEST_EXPIRED"},
      // Beyond the store's 7 days the envelope is not offered at all.
      {"past the store's window", true, now - 24h * 8, 604'800, "SECURITY_SERVER_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    TempHome home;
    const fs::path state_file = home.data_dir() / "manifest-state.json";
    std::string seeded;
    if (c.stored) {
      seeded = store_file(signed_manifest({.version = 9, .valid_until = c.valid_until, .grace_seconds = c.grace}), 9,
                          c.valid_until);
      write_file(state_file, seeded);
    }
    Driver driver(home, {{"QUENMAR_TEST_SERVER", kUnreachable}});
    Json answer = driver.call("refresh_security_manifest");
    EXPECT_EQ(outcome(answer), c.outcome) << c.name;
    EXPECT_EQ(snapshot_version(driver), c.outcome == "ok" ? Json(9) : Json(nullptr)) << c.name;
    // The fallback never writes the store.
    if (c.stored) {
      EXPECT_EQ(read_file(state_file), seeded) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(state_file)) << c.name;
    }
    EXPECT_EQ(driver.finish(), 0) << c.name;
  }
}

TEST(ManifestRefresh, ReplyDateCorrectsTheClockBeforeTheStatusIsJudged) {
  // The stored manifest may be used offline until 30 minutes from now.
  const SysTime valid_until = std::chrono::system_clock::now() - 2h;
  TempHome home;
  write_file(
      home.data_dir() / "manifest-state.json",
      store_file(signed_manifest({.version = 9, .valid_until = valid_until, .grace_seconds = 9'000}), 9, valid_until));
  auto server = start_server({{{"status", 503}}, {{"status", 503}, {"date", {{"offsetSeconds", 3600}}}}});
  Driver driver(home, {{"QUENMAR_TEST_SERVER", server->url()}});

  EXPECT_EQ(outcome(driver.call("refresh_security_manifest")), "ok");
  // A refusal whose Date lies an hour ahead moves the corrected now past that deadline.
  EXPECT_EQ(outcome(driver.call("refresh_security_manifest")), "MANIFEST_EXPIRED");
  EXPECT_EQ(driver.finish(), 0);
}

TEST(ManifestRefresh, ReplyFailuresAndTheBodyLimit) {
  const std::string envelope = signed_manifest({});
  const auto padded = [&](std::size_t size) { return envelope + std::string(size - envelope.size(), ' '); };
  const struct {
    const char* name;
    Json response;
    std::string outcome;
  } cases[] = {
      {"refused", {{"status", 503}, {"body", envelope}}, "SECURITY_SERVER_UNAVAILABLE"},
      {"redirect not followed", {{"status", 302}, {"redirect", kManifestPath}}, "SECURITY_SERVER_UNAVAILABLE"},
      {"announced length above the limit",
       {{"body", envelope}, {"contentLength", kLimit + 1}},
       "MANIFEST_RESPONSE_TOO_LARGE"},
      {"one byte too many", {{"body", padded(kLimit + 1)}}, "MANIFEST_RESPONSE_TOO_LARGE"},
      {"one byte too many, unannounced",
       {{"body", padded(kLimit + 1)}, {"chunked", true}},
       "MANIFEST_RESPONSE_TOO_LARGE"},
      {"connection dropped", {{"body", envelope}, {"dropAfterBytes", 16}}, "MANIFEST_DOWNLOAD_FAILED"},
      {"not an envelope", {{"body", "<html>mantenimiento</html>"}}, "MANIFEST_ENVELOPE_INVALID"},
      {"unknown key", {{"body", signed_manifest({.key = "untrusted"})}}, "MANIFEST_KEY_UNKNOWN"},
      {"expired",
       {{"body", signed_manifest({.valid_until = std::chrono::system_clock::now() - 1h})}},
       "MANIFEST_EXPIRED"},
      // Last, as it is recorded and would then be offered for every later failure.
      {"exactly the limit", {{"body", padded(kLimit)}}, "ok"},
  };
  Json responses = Json::array();
  for (const auto& c : cases) responses.push_back(c.response);
  auto server = start_server(responses);
  TempHome home;
  Driver driver(home, {{"QUENMAR_TEST_SERVER", server->url()}});
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(driver.call("refresh_security_manifest")), c.outcome) << c.name;
  }
  EXPECT_EQ(snapshot_version(driver), 5);
  EXPECT_EQ(driver.finish(), 0);
}

TEST(ManifestRefresh, ConcurrentRefreshesRunOneAfterTheOther) {
  // The first request is answered slowly with version 5, the second at once with version 6.
  // Were the two to overlap, 6 would be recorded first and the late 5 refused as a downgrade.
  auto server = start_server(
      {{{"body", signed_manifest({.version = 5})}, {"delayMs", 1500}}, {{"body", signed_manifest({.version = 6})}}});
  TempHome home;
  Driver driver(home, {{"QUENMAR_TEST_SERVER", server->url()}});
  driver.send_raw(R"({"id": 101, "cmd": "refresh_security_manifest"})");
  driver.send_raw(R"({"id": 102, "cmd": "refresh_security_manifest"})");
  std::map<int, std::string> answers;
  while (answers.size() < 2) {
    auto line = driver.next_line();
    ASSERT_TRUE(line) << driver.stderr_text();
    if (line->contains("id")) answers[(*line)["id"].get<int>()] = outcome(*line);
  }
  EXPECT_EQ(answers[101], "ok");
  EXPECT_EQ(answers[102], "ok");
  EXPECT_EQ(snapshot_version(driver), 6);
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace quenmar::e2e
