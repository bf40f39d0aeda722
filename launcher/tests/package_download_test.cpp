// The object download against the stand-in downloads server: reuse, resumption, the answers
// that restart or refuse an object, and the pace of the progress events.
#include <gtest/gtest.h>

#include <atomic>

#include <fstream>
#include <sstream>

#include "../../tests/peers/community_server/harness.hpp"
#include "quenmar/launcher/game_package/apply.hpp"
#include "quenmar/launcher/game_package/download.hpp"
#include "quenmar/launcher/game_package/fetch.hpp"
#include "quenmar/security/file_services.hpp"
#include "support/fake_app.hpp"

namespace quenmar::launcher::game_package {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using peers::CommunityServer;
using testing::TempDir;

const std::string kContent = [] {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}();
const std::string kDigest = security::sha256_hex(kContent);
const std::string kObjectPath = "/juego/objetos/" + kDigest;

using quenmar::fixtures::read_file;
using quenmar::fixtures::write_file;

AbortableWait no_wait() {
  return [](std::chrono::milliseconds, const std::atomic<bool>& stop) { return !stop.load(); };
}

struct Case {
  const char* name;
  std::string partial;               // the ".part" file left before, if not empty
  std::string complete;              // the complete object left before, if not empty
  std::vector<Json> answers;         // the server's answers to the object, in order
  std::optional<std::string> error;  // none: the object must end up complete
  std::vector<std::string> ranges;   // the Range header of each request ("" for none)
  bool partial_left = false;         // whether a ".part" file remains afterwards
};

TEST(PackageObjectDownload, EachServerAnswerEndsAsItShould) {
  const Json whole = {{"body", kContent}};
  const std::vector<Case> cases = {
      {"complete object reused", "", kContent, {whole}, std::nullopt, {}, false},
      {"complete object with a wrong digest is fetched again",
       "",
       std::string(5000, 'x'),
       {whole},
       std::nullopt,
       {""},
       false},
      {"partial object resumed", kContent.substr(0, 1000), "", {whole}, std::nullopt, {"bytes=1000-"}, false},
      {"partial as long as the object is ignored", std::string(5000, 'x'), "", {whole}, std::nullopt, {""}, false},
      {"416 drops the partial object and starts again",
       std::string(1000, 'x'),
       "",
       {{{"status", 416}}, whole},
       std::nullopt,
       {"bytes=1000-", ""},
       false},
      {"one byte too many",
       "",
       "",
       {{{"body", kContent + "!"}, {"chunked", true}}},
       "GAME_PACKAGE_INTEGRITY_FAILED",
       {""},
       false},
      {"wrong digest", "", "", {{{"body", std::string(5000, 'x')}}}, "GAME_PACKAGE_INTEGRITY_FAILED", {""}, false},
      {"drop then resume",
       "",
       "",
       {{{"body", kContent}, {"dropAfterBytes", 3000}}, whole},
       std::nullopt,
       {"", "bytes=3000-"},
       false},
      {"three failures", "", "", {{{"status", 503}}}, "GAME_PACKAGE_DOWNLOAD_FAILED", {"", "", ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json responses = Json::array();
    for (const auto& a : c.answers) responses.push_back(a);
    auto server = CommunityServer::start(Json{{"routes", {{{"path", kObjectPath}, {"responses", responses}}}}});
    ASSERT_TRUE(server) << server.error();
    auto client = new_package_download_client((*server)->url() + "/juego/", "1.0.0");
    ASSERT_TRUE(client);
    TempDir dir;
    if (!c.partial.empty()) write_file(dir.path() / (kDigest + ".part"), c.partial);
    if (!c.complete.empty()) write_file(dir.path() / kDigest, c.complete);

    std::vector<std::uint64_t> reported;
    DownloadCounter counter(5000, [&](std::uint64_t done, std::uint64_t) { reported.push_back(done); });
    ObjectProgress progress(counter);
    std::atomic<bool> stop{false};
    auto result = fetch_package_object(*client, dir.path(), kDigest, 5000, progress, stop, no_wait());
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), *c.error);
    } else {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(read_file(dir.path() / kDigest), kContent);
      // Every byte counted exactly once, however often it was fetched or re-read.
      EXPECT_EQ(counter.done(), 5000u);
    }
    for (std::uint64_t done : reported) EXPECT_LE(done, 5000u);
    EXPECT_EQ(fs::exists(dir.path() / (kDigest + ".part")), c.partial_left);

    Json requests = (*server)->requests_to(kObjectPath);
    ASSERT_EQ(requests.size(), c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      const Json& headers = requests[i]["headers"];
      EXPECT_EQ(headers.contains("Range") ? headers["Range"].get<std::string>() : "", c.ranges[i]) << i;
    }
  }
}

TEST(PackageObjectDownload, FirstFailureStopsTheOtherObjects) {
  // One object is refused at once; the others stall long enough to be stopped.
  Json routes = Json::array();
  routes.push_back({{"path", kObjectPath}, {"response", {{"body", std::string(5000, 'x')}}}});
  std::vector<DownloadItem> items{{kDigest, 5000}};
  for (int i = 0; i < 3; ++i) {
    const std::string content = "slow object " + std::to_string(i);
    const std::string digest = security::sha256_hex(content);
    routes.push_back({{"path", "/juego/objetos/" + digest}, {"response", {{"body", content}, {"delayMs", 1500}}}});
    items.push_back({digest, content.size()});
  }
  auto server = CommunityServer::start(Json{{"routes", routes}});
  ASSERT_TRUE(server) << server.error();
  auto client = new_package_download_client((*server)->url() + "/juego/", "1.0.0");
  ASSERT_TRUE(client);
  TempDir dir;
  DownloadCounter counter(0, {});
  auto result = download_package_objects(*client, dir.path(), items, counter, no_wait());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "GAME_PACKAGE_INTEGRITY_FAILED");
}

TEST(PackageProgressThrottle, FirstAndLastOfEachPhaseGoAndTheRestAtMostTenASecond) {
  std::atomic<std::chrono::steady_clock::time_point> now{};
  std::vector<std::pair<std::string, std::uint64_t>> sent;
  ProgressThrottle throttle([&](const GamePackageProgress& p) { sent.emplace_back(p.phase, p.done); },
                            [&] { return now.load(); });
  throttle("download", 0, 1000);
  for (std::uint64_t done = 1; done < 1000; ++done) {
    now = now.load() + std::chrono::milliseconds(1);
    throttle("download", done, 1000);
  }
  throttle("download", 1000, 1000);
  throttle("apply", 0, 2);
  throttle("apply", 1, 2);
  throttle("apply", 2, 2);
  // One second of chunks gives the first event, one per 100 ms, and the last.
  std::size_t downloads = 0;
  for (const auto& [phase, done] : sent) downloads += phase == "download";
  EXPECT_GE(downloads, 10u);
  EXPECT_LE(downloads, 12u);
  EXPECT_EQ(sent.front(), (std::pair<std::string, std::uint64_t>{"download", 0}));
  EXPECT_EQ(sent[downloads - 1], (std::pair<std::string, std::uint64_t>{"download", 1000}));
  EXPECT_EQ(sent[downloads], (std::pair<std::string, std::uint64_t>{"apply", 0}));
  EXPECT_EQ(sent.back(), (std::pair<std::string, std::uint64_t>{"apply", 2}));
}

}  // namespace
}  // namespace quenmar::launcher::game_package
